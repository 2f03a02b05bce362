// Appenders lock the file they opened and then check that the name still
// reaches it: a rewrite by another run renames a new file in meanwhile,
// and an append to the old one would be lost.
#include "platform/logfile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/writing.h"

static int LockRetrying(int fd, int operation) {
  int locked;
  do {
    locked = flock(fd, operation);
  } while (locked != 0 && HostRetryCall());
  return locked == 0;
}

void HostInitializeLogFile(HostLogFile* log, const char* hostPath) {
  log->descriptor = -1;
  log->reader = -1;
  log->size = 0;
  log->lineEnd = 0;
  std::snprintf(log->path, sizeof log->path, "%s", hostPath);
}

// The descriptor appends go through; the one reading stays.
static void CloseAppender(HostLogFile* log) {
  if (log->descriptor >= 0) close(log->descriptor);
  log->descriptor = -1;
  log->lineEnd = 0;
}

void HostCloseLogFile(HostLogFile* log) {
  if (log->descriptor >= 0) close(log->descriptor);
  if (log->reader >= 0) close(log->reader);
  log->descriptor = -1;
  log->reader = -1;
}

int HostReadLogBytes(const HostLogFile* log, size_t offset, char* bytes, size_t length) {
  size_t got = 0;
  while (log->reader >= 0 && got < length) {
    ssize_t n = pread(log->reader, bytes + got, length - got, static_cast<off_t>(offset + got));
    if (n < 0 && HostRetryCall()) continue;
    if (n <= 0) return 0;
    got += static_cast<size_t>(n);
  }
  return got == length;
}

int HostOpenLogToRead(HostLogFile* log, size_t* size) {
  *size = 0;
  int fd = open(log->path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return errno == ENOENT ? 1 : 0;
  struct stat info;
  bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular || !LockRetrying(fd, LOCK_SH)) {
    int reason = regular ? errno : EINVAL;
    close(fd);
    errno = reason;
    return 0;
  }
  // The size under the lock: what a writer had finished when it was taken.
  if (fstat(fd, &info) != 0) info.st_size = 0;
  if (log->reader >= 0) close(log->reader);
  log->reader = fd;
  log->size = static_cast<size_t>(info.st_size);
  *size = log->size;
  return 1;
}

void HostEndLogRead(HostLogFile* log) {
  if (log->reader >= 0) flock(log->reader, LOCK_UN);
}

// The descriptor open, locked, and the file the name reaches now; *opened
// is its status under the lock.
static int OpenLocked(HostLogFile* log, struct stat* opened) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (log->descriptor < 0) {
      // Not blocking, and only a regular file: a pipe or device put in the
      // log's place is no log.
      log->descriptor =
          open(log->path, O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0666);
      if (log->descriptor < 0) return 0;
    }
    if (!LockRetrying(log->descriptor, LOCK_EX)) return 0;
    struct stat named;
    bool regular = fstat(log->descriptor, opened) == 0 && S_ISREG(opened->st_mode);
    if (!regular) {
      CloseAppender(log);
      errno = EINVAL;
      return 0;
    }
    if (stat(log->path, &named) == 0 && opened->st_dev == named.st_dev &&
        opened->st_ino == named.st_ino) {
      return 1;
    }
    CloseAppender(log);
  }
  errno = EAGAIN;
  return 0;
}

// The file's last byte, into *last; the descriptor is open for reading
// too. A file that ends within a line was left by a run stopped halfway
// through one.
static bool ReadLastByte(int fd, off_t size, char* last) {
  return size > 0 && pread(fd, last, 1, size - 1) == 1;
}

int HostRemoveLogFile(HostLogFile* log) {
  if (log->reader >= 0) close(log->reader);
  log->reader = -1;
  log->size = 0;
  return unlink(log->path) == 0 || errno == ENOENT;
}

int HostPrepareLogFile(HostLogFile* log, const char* header) {
  return HostAppendLogFile(log, header, "", 0);
}

// A record cut short (a full disk) goes again: it would keep the room it
// took from the pages. Should that fail too, readers pass over a cut
// record, and the next append starts on a line of its own.
static void TakeBack(int fd, off_t size) {
  while (ftruncate(fd, size) != 0 && HostRetryCall()) {
  }
}

// Bytes appended, counted, the last of them kept; 0 when the write failed.
static int AppendCounted(int fd, const char* bytes, size_t length, size_t* written, char* last) {
  if (length == 0) return 1;
  if (!HostWriteAll(fd, bytes, length)) return 0;
  *written += length;
  *last = bytes[length - 1];
  return 1;
}

// The size under the lock and the bytes written give the size after them:
// every appender holds the lock, and a rewrite puts a new file in place.
// A file left at a line's end by this run's last append needs no look at
// its last byte.
int HostAppendLogFile(HostLogFile* log, const char* header, const char* bytes, size_t length) {
  struct stat info;
  if (!OpenLocked(log, &info)) return 0;
  off_t before = info.st_size;
  bool atLineEnd = before > 0 && static_cast<size_t>(before) == log->lineEnd;
  size_t written = 0;
  char last = '\n';
  int stored = 1;
  if (before == 0) {
    stored = AppendCounted(log->descriptor, header, std::strlen(header), &written, &last);
  } else if (!atLineEnd) {
    char end = '\n';
    bool seen = ReadLastByte(log->descriptor, before, &end);
    if (seen && end != '\n') stored = AppendCounted(log->descriptor, "\n", 1, &written, &last);
    atLineEnd = seen && end == '\n';
  }
  if (stored) stored = AppendCounted(log->descriptor, bytes, length, &written, &last);
  int reason = errno;
  if (stored) {
    log->size = static_cast<size_t>(before) + written;
    bool endsLine = written > 0 ? last == '\n' : atLineEnd;
    log->lineEnd = endsLine ? log->size : 0;
  } else {
    TakeBack(log->descriptor, before);
    if (fstat(log->descriptor, &info) == 0) log->size = static_cast<size_t>(info.st_size);
    log->lineEnd = 0;
  }
  flock(log->descriptor, LOCK_UN);
  errno = reason;
  return stored;
}

// The new file's bytes on their way: gathered into a buffer, written out
// when it is full and at the end.
struct HostLogPieces {
  int fd;
  size_t written;
  size_t used;
  char buffer[64 * 1024];
};

static int FlushPieces(HostLogPieces* pieces) {
  if (pieces->used == 0) return 1;
  int stored = HostWriteAll(pieces->fd, pieces->buffer, pieces->used);
  pieces->written += pieces->used;
  pieces->used = 0;
  return stored;
}

int HostWriteLogPiece(HostLogPieces* pieces, const char* bytes, size_t length) {
  if (pieces->used + length > sizeof pieces->buffer && !FlushPieces(pieces)) return 0;
  if (length > sizeof pieces->buffer) {
    pieces->written += length;
    return HostWriteAll(pieces->fd, bytes, length);
  }
  std::memcpy(pieces->buffer + pieces->used, bytes, length);
  pieces->used += length;
  return 1;
}

struct WholeBytes {
  const char* bytes;
  size_t length;
};

static int WriteWhole(HostLogPieces* pieces, void* data) {
  auto* whole = static_cast<const WholeBytes*>(data);
  return HostWriteLogPiece(pieces, whole->bytes, whole->length);
}

int HostReplaceLogFile(HostLogFile* log, const char* bytes, size_t length) {
  WholeBytes whole = {bytes, length};
  return HostReplaceLogFileBy(log, WriteWhole, &whole);
}

int HostReplaceLogFileBy(HostLogFile* log, HostLogWriter writer, void* data) {
  struct stat old;
  if (!OpenLocked(log, &old)) return 0;
  char temp[sizeof log->path + 16];
  std::snprintf(temp, sizeof temp, "%s.XXXXXX", log->path);
  if (static_cast<size_t>(old.st_size) != log->size) {
    flock(log->descriptor, LOCK_UN);
    errno = EAGAIN;
    return 0;
  }
  auto* pieces = static_cast<HostLogPieces*>(HostHeapAlloc(sizeof(HostLogPieces)));
  int fd = pieces != nullptr ? mkostemp(temp, O_CLOEXEC) : -1;
  int stored = 0;
  if (fd >= 0) {
    *pieces = {};
    pieces->fd = fd;
    // The new file keeps the old one's mode.
    stored = fchmod(fd, old.st_mode & 0777) == 0 && writer(pieces, data) && FlushPieces(pieces) &&
             fdatasync(fd) == 0;
  }
  int reason = pieces != nullptr ? errno : ENOMEM;
  size_t length = pieces != nullptr ? pieces->written : 0;
  HostHeapFree(pieces);
  if (fd >= 0 && close(fd) != 0 && stored) {
    stored = 0;
    reason = errno;
  }
  if (stored && rename(temp, log->path) != 0) {
    stored = 0;
    reason = errno;
  }
  if (!stored && fd >= 0) unlink(temp);
  if (stored) log->size = length;
  // The old file stays locked until it is closed: appends waiting on it
  // then find the name reaching the new file and go there.
  CloseAppender(log);
  errno = reason;
  return stored;
}
