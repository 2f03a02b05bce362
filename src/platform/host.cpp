// The host layer on POSIX: buffered streams over file descriptors, with the
// text-mode rules of the run time wox was designed for, and the few other
// services (status, temporary files, directories, commands, console, heap).

#include "platform/host.h"

#include <fcntl.h>
#include <limits.h>
#include <malloc.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/access.h"
#include "platform/console.h"
#include "platform/cwd.h"
#include "platform/interrupt.h"
#include "platform/journal.h"
#include "platform/place.h"
#include "platform/writing.h"

extern char** environ;

constexpr size_t STREAM_BUFFER_SIZE = 65536;
constexpr size_t HOST_PATH_SIZE = 4096;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char CONTROL_Z = 26;
constexpr uint8_t STREAM_READ = 1;
constexpr uint8_t STREAM_WRITE = 2;

// What an output of HostCreateOutput needs to be put in place or dropped:
// the directory it goes into, held open, and its names there.
struct OutputFile {
  OutputPlace place;               // the file replaced (a symlink's target)
  char tempName[PLACE_NAME_SIZE];  // the temporary file beside it ("" when unnamed)
  char* givenPath;                 // the name as given, as the journal keys it
  struct stat temp;                // which file the temporary one is
  struct timespec started;         // the file system's clock when it was made
  uint8_t targetIsInput;           // the replaced file is read by this job: never touch it
  uint8_t unnamed;                 // the temporary file has no name: its descriptor is all
  uint8_t replacing;               // a file was in the output's place when it was made
  int replaced;                    // the file it replaces, held open; -1 when not held
};

struct HostStream {
  // First member: the inline HostGetChar reads it through HostBufferOf.
  // Only read streams ever have bytes between next and end.
  HostStreamBuffer buffer;
  int fd;
  uint8_t kind;
  uint8_t text;
  uint8_t atEnd;     // a read found the end: the indicator HostEndOfFile gives
  uint8_t finished;  // nothing more comes from fd (end seen or Ctrl-Z met)
  uint8_t failed;    // a write went wrong since the last HostFlush
  int error;         // the first failure's errno, kept to the end
  int64_t offset;    // where the next read starts, for streams of their own
                     // over a shared descriptor; -1 reads at the fd's offset
  dev_t device;      // the file read (inputs), or the file an output
  ino_t inode;       // replaces; `identified` says whether it is known
  uint8_t identified;
  uint8_t stamped;  // opened holds the file's stamp at its open by name
  HostFileStamp opened;
  int64_t bufferOffset;  // the file's offset of data[0] while the buffer
                         // holds bytes read as they are (binary); else -1
  uint8_t textNotes;     // HOST_TEXT_* bits: what text mode took that the reader should hear of
  OutputFile* output;    // outputs of HostCreateOutput only
  // A stream over memory (fd -1): what is left of the bytes after the
  // buffer's run. The buffer points into them; data is not used.
  const unsigned char* memoryNext;
  const unsigned char* memoryEnd;
  HostBytesRelease release;  // gives the bytes' owner its reference back
  void* owner;
  // A memory output (fd -1): every byte it stored.
  unsigned char* kept;
  size_t keptLength;
  size_t keptCapacity;
  unsigned char data[STREAM_BUFFER_SIZE];
};

// Turns a name in the '\' form into the host's form. 0 when it does not fit.
static int ToHostPath(const char* path, char* hostPath) {
  if (!path) return 0;
  size_t i = 0;
  for (; path[i]; ++i) {
    if (i + 1 >= HOST_PATH_SIZE) return 0;
    hostPath[i] = path[i] == '\\' ? '/' : path[i];
  }
  hostPath[i] = 0;
  return 1;
}

static void ToWoxPath(char* path) {
  for (; *path; ++path) {
    if (*path == '/') *path = '\\';
  }
}

// An interrupted run reads no more: the input ends, and the reader then
// fails the pass.
static ssize_t ReadSome(HostStream* stream, void* buffer, size_t count) {
  ssize_t n;
  do {
    if (HostInterrupted()) return 0;
    n = stream->offset < 0 ? read(stream->fd, buffer, count)
                           : pread(stream->fd, buffer, count, static_cast<off_t>(stream->offset));
  } while (n < 0 && errno == EINTR);
  if (n > 0 && stream->offset >= 0) stream->offset += n;
  return n;
}

// A carriage return followed by neither a line feed nor another carriage
// return ends a line only in the old Mac form. At the end of the bytes at
// hand what follows is not known, and it counts as a line feed.
static void NoteLoneReturn(HostStream* stream, const unsigned char* after,
                           const unsigned char* end) {
  if (after < end && *after != '\n' && *after != CARRIAGE_RETURN) {
    stream->textNotes |= HOST_TEXT_LONE_RETURN;
  }
}

// Whether bytes follow a Ctrl-Z: in the bytes at hand, or in the file
// beyond what was read.
static bool BytesFollow(const HostStream* stream, const unsigned char* after,
                        const unsigned char* end) {
  if (after < end) return true;
  struct stat info;
  if (fstat(stream->fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  off_t read =
      stream->offset >= 0 ? static_cast<off_t>(stream->offset) : lseek(stream->fd, 0, SEEK_CUR);
  return read >= 0 && read < info.st_size;
}

// Text mode on freshly read bytes, in place: a Ctrl-Z cuts them and closes
// the stream for good, and carriage returns are squeezed out. Returns the
// new end of the data.
static unsigned char* ApplyTextMode(HostStream* stream, unsigned char* end) {
  unsigned char* data = stream->data;
  auto* stop = static_cast<unsigned char*>(std::memchr(data, CONTROL_Z, end - data));
  if (stop) {
    if (BytesFollow(stream, stop + 1, end)) stream->textNotes |= HOST_TEXT_CUT_BY_CONTROL_Z;
    end = stop;
    stream->finished = 1;
  }
  auto* out = static_cast<unsigned char*>(std::memchr(data, CARRIAGE_RETURN, end - data));
  if (!out) return end;
  NoteLoneReturn(stream, out + 1, end);
  for (unsigned char* in = out + 1; in < end;) {
    auto* next = static_cast<unsigned char*>(std::memchr(in, CARRIAGE_RETURN, end - in));
    if (!next) next = end;
    NoteLoneReturn(stream, next + 1, end);
    std::memmove(out, in, static_cast<size_t>(next - in));
    out += next - in;
    in = next + 1;
  }
  return out;
}

// A stream over memory serves its bytes in place: in text mode as the
// runs between carriage returns, which are skipped, so that it reads as a
// file of those bytes would. Returns the bytes available.
static size_t RefillFromMemory(HostStream* stream) {
  const unsigned char* next = stream->memoryNext;
  const unsigned char* end = stream->memoryEnd;
  if (stream->text) {
    if (next != end && *next == CARRIAGE_RETURN) {
      while (next != end && *next == CARRIAGE_RETURN) ++next;
      if (next != end && *next != '\n') stream->textNotes |= HOST_TEXT_LONE_RETURN;
    }
    auto* stop = static_cast<const unsigned char*>(std::memchr(next, CARRIAGE_RETURN, end - next));
    if (stop) end = stop;
  }
  stream->memoryNext = end;
  // The bytes are only read: the buffer's pointers are not const for
  // streams over descriptors, whose data they fill.
  stream->buffer.next = const_cast<unsigned char*>(next);
  stream->buffer.end = const_cast<unsigned char*>(end);
  if (next == end) stream->atEnd = 1;
  return static_cast<size_t>(end - next);
}

// Refills the read buffer. In text mode carriage returns are squeezed out in
// place and a Ctrl-Z cuts the data and closes the stream for good, so the
// inline fast path only ever sees plain bytes. Returns the bytes available.
static size_t RefillBuffer(HostStream* stream) {
  if (stream->fd < 0 && stream->kind == STREAM_READ) return RefillFromMemory(stream);
  stream->buffer.next = stream->buffer.end = stream->data;
  if (stream->kind != STREAM_READ) return 0;
  while (!stream->finished) {
    int64_t start = stream->text ? -1 : stream->offset;
    ssize_t n = ReadSome(stream, stream->data, STREAM_BUFFER_SIZE);
    stream->bufferOffset = n > 0 ? start : -1;
    if (n <= 0) {
      // A read error looks like the end of the file.
      stream->finished = 1;
      break;
    }
    unsigned char* end = stream->data + n;
    if (stream->text) end = ApplyTextMode(stream, end);
    if (end > stream->data) {
      stream->buffer.end = end;
      return static_cast<size_t>(end - stream->data);
    }
  }
  stream->atEnd = 1;
  return 0;
}

// The record of the last stream over memory that was read and closed,
// kept for the next one: a replay opens one for every body it plays, and
// each fresh record of 64 KB would cost a round trip through the heap.
static HostStream* spareMemoryStream = nullptr;

static bool IsMemoryInput(int fd, uint8_t kind) { return fd < 0 && kind == STREAM_READ; }

// A stream record to fill: the spare for a memory input, else a new one.
static HostStream* TakeStreamRecord(int fd, uint8_t kind) {
  HostStream* stream = IsMemoryInput(fd, kind) ? spareMemoryStream : nullptr;
  if (!stream) return static_cast<HostStream*>(HostHeapAlloc(sizeof(HostStream)));
  spareMemoryStream = nullptr;
  return stream;
}

// A fresh stream record over an open descriptor.
static HostStream* NewStream(int fd, uint8_t kind, uint8_t text) {
  HostStream* stream = TakeStreamRecord(fd, kind);
  if (!stream) return nullptr;
  stream->buffer.next = stream->buffer.end = stream->data;
  stream->fd = fd;
  stream->kind = kind;
  stream->text = text;
  stream->buffer.crlf = kind == STREAM_WRITE && text != 0;
  stream->atEnd = 0;
  stream->finished = 0;
  stream->failed = 0;
  stream->error = 0;
  stream->offset = -1;
  stream->identified = 0;
  stream->stamped = 0;
  stream->bufferOffset = -1;
  stream->textNotes = 0;
  stream->output = nullptr;
  // The bytes waiting in data of a write stream run from data to put.
  bool writes = kind == STREAM_WRITE;
  stream->buffer.put = writes ? stream->data : nullptr;
  stream->buffer.limit = writes ? stream->data + STREAM_BUFFER_SIZE : nullptr;
  stream->memoryNext = stream->memoryEnd = nullptr;
  stream->release = nullptr;
  stream->owner = nullptr;
  stream->kept = nullptr;
  stream->keptLength = stream->keptCapacity = 0;
  return stream;
}

// A stream that takes over the descriptor: closed when no record is had.
static HostStream* AdoptDescriptor(int fd, uint8_t kind, uint8_t text) {
  if (fd < 0) return nullptr;
  HostStream* stream = NewStream(fd, kind, text);
  if (!stream) close(fd);
  return stream;
}

// Opens, retrying an open that a signal interrupted unless the run was.
static int OpenRetrying(const char* hostPath, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(hostPath, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR && !HostInterrupted());
  return fd;
}

// Opens a file for reading if it is a regular file. O_NONBLOCK keeps the
// open of a pipe from waiting for a writer; it is refused right after. The
// flag stays: it changes nothing for reads of a regular file.
static int OpenRegularForReading(const char* hostPath, struct stat* info) {
  int fd = OpenRetrying(hostPath, O_RDONLY | O_NONBLOCK, 0);
  if (fd < 0) return -1;
  if (fstat(fd, info) != 0 || !S_ISREG(info->st_mode)) {
    int reason = S_ISDIR(info->st_mode) ? EISDIR : ENXIO;
    close(fd);
    errno = reason;
    return -1;
  }
  return fd;
}

// The mode, stream kind and text flag of a mode text; 0 when not served.
static int ParseMode(const char* mode, int* flags, uint8_t* kind, uint8_t* text) {
  if (!mode) return 0;
  switch (mode[0]) {
    case 'r':
      *flags = O_RDONLY;
      *kind = STREAM_READ;
      break;
    case 'w':
      *flags = O_WRONLY | O_CREAT | O_TRUNC;
      *kind = STREAM_WRITE;
      break;
    case 'a':
      *flags = O_WRONLY | O_CREAT | O_APPEND;
      *kind = STREAM_WRITE;
      break;
    default:
      return 0;
  }
  *text = 1;
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == 'b') {
      *text = 0;
    } else if (*m != 't') {
      return 0;  // update modes are not served
    }
  }
  return 1;
}

// Set once the page is read from standard input: a command must not take
// its bytes, so it reads nothing then.
static bool standardInputTaken;

// A text stream of its own over a copy of the descriptor, which stays open.
static HostStream* StreamOverCopy(int descriptor, uint8_t kind) {
  return AdoptDescriptor(fcntl(descriptor, F_DUPFD_CLOEXEC, 0), kind, 1);
}

// A look at a name, for the observer of the page's record (which, for a
// page built ahead, is what its turn checks against the pages before it).
static void NoteLook(const char* hostPath, const struct stat* info) {
  HostNoteAccess(hostPath, info);
}

// What a page built ahead of its turn may not do: it fails, and is built
// again in its turn.
static bool RefusedAheadOfTurn() {
  if (!HostJournalActive()) return false;
  HostJournalNeedsOrder();
  errno = EAGAIN;
  return true;
}

HostStream* HostOpenStandardInput() {
  if (RefusedAheadOfTurn()) return nullptr;
  HostStream* stream = StreamOverCopy(STDIN_FILENO, STREAM_READ);
  if (stream) standardInputTaken = true;
  return stream;
}

HostStream* HostCreateStandardOutput() {
  if (RefusedAheadOfTurn()) return nullptr;
  HostNoteFileChange();  // standard output may be a file
  return StreamOverCopy(STDOUT_FILENO, STREAM_WRITE);
}

void HostSetLineEnds(HostStream* stream, int crlf) {
  if (stream && stream->kind == STREAM_WRITE) {
    stream->text = crlf ? 1 : 0;
    stream->buffer.crlf = crlf != 0;
  }
}

HostStream* HostOpen(const char* path, const char* mode) {
  char hostPath[HOST_PATH_SIZE];
  int flags;
  uint8_t kind;
  uint8_t text;
  if (!ParseMode(mode, &flags, &kind, &text) || !ToHostPath(path, hostPath)) return nullptr;
  struct stat info;
  if (kind != STREAM_READ && RefusedAheadOfTurn()) return nullptr;
  if (kind != STREAM_READ) HostNoteFileChange();
  int fd = kind == STREAM_READ ? OpenRegularForReading(hostPath, &info)
                               : OpenRetrying(hostPath, flags, 0666);
  if (kind == STREAM_READ) NoteLook(hostPath, fd >= 0 ? &info : nullptr);
  HostStream* stream = AdoptDescriptor(fd, kind, text);
  if (!stream) return nullptr;
  if (kind == STREAM_READ) {
    stream->device = info.st_dev;
    stream->inode = info.st_ino;
    stream->identified = 1;
    HostStampFromStatus(info, &stream->opened);
    stream->stamped = 1;
    // The descriptor is the stream's alone: reads at its own position let
    // a seek cost no system call.
    stream->offset = 0;
  }
  return stream;
}

// The files held for HostHoldReplacedFiles, oldest first, each with the
// job it was held for. Bounded, by a quarter of the descriptors the
// process may open too: the oldest is let go of when it is full (its
// placing then frees it, as without holding).
constexpr unsigned MAX_HELD_FILES = 4096;

struct HeldFiles {
  bool on;
  uint32_t job;  // the tag of files held from now on
  unsigned first, count, limit;
  int fds[MAX_HELD_FILES];
  uint32_t jobs[MAX_HELD_FILES];
};

static HeldFiles held;

void HostHoldReplacedFiles(bool hold) {
  held.on = hold;
  if (!hold) {
    HostReleaseReplacedFiles(HOST_ALL_JOBS);
    return;
  }
  struct rlimit limit;
  rlim_t quarter = getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur / 4 : 0;
  held.limit = quarter < MAX_HELD_FILES ? static_cast<unsigned>(quarter) : MAX_HELD_FILES;
  if (held.limit == 0) held.on = false;
}

void HostTagReplacedFiles(uint32_t job) { held.job = job; }

static void ReleaseOldestHeld() {
  close(held.fds[held.first]);
  held.first = (held.first + 1) % MAX_HELD_FILES;
  --held.count;
}

void HostReleaseReplacedFiles(uint32_t limit) {
  while (held.count > 0 && (limit == HOST_ALL_JOBS || held.jobs[held.first] < limit)) {
    ReleaseOldestHeld();
  }
}

uint32_t HostHeldReplacedFilesEnd() {
  if (held.count == 0) return 0;
  return held.jobs[(held.first + held.count - 1) % MAX_HELD_FILES] + 1;
}

static void HoldReplacedFile(int fd) {
  if (held.count == held.limit) ReleaseOldestHeld();
  unsigned slot = (held.first + held.count++) % MAX_HELD_FILES;
  held.fds[slot] = fd;
  held.jobs[slot] = held.job;
}

// The file an output replaces, opened to be held, if it is the one looked
// at and has no other name (one that has keeps its blocks anyway).
static void OpenReplacedFile(OutputFile* output, const struct stat* existing) {
  output->replaced = -1;
  if (!held.on || existing->st_nlink != 1) return;
  int fd = openat(output->place.directory, output->place.name,
                  O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  struct stat opened;
  if (fd >= 0 && (fstat(fd, &opened) != 0 || opened.st_dev != existing->st_dev ||
                  opened.st_ino != existing->st_ino)) {
    close(fd);
    fd = -1;
  }
  output->replaced = fd;
}

static void FreeOutputFile(OutputFile* output) {
  if (!output) return;
  if (output->replaced >= 0) HoldReplacedFile(output->replaced);
  CloseOutputPlace(&output->place);
  HostHeapFree(output->givenPath);
  HostHeapFree(output);
}

static void FreeStream(HostStream* stream) {
  if (stream->release) stream->release(stream->owner);
  FreeOutputFile(stream->output);
  HostHeapFree(stream->kept);
  if (IsMemoryInput(stream->fd, stream->kind) && !spareMemoryStream) {
    spareMemoryStream = stream;
  } else {
    HostHeapFree(stream);
  }
}

HostStream* HostCreateMemoryOutput() { return NewStream(-1, STREAM_WRITE, 1); }

HostStream* HostOpenMemory(const char* bytes, size_t length, HostBytesRelease release,
                           void* owner) {
  static constexpr char NO_BYTES[1] = {0};
  if (!bytes || length == 0) {
    bytes = NO_BYTES;
    length = 0;
  }
  // A whole record, though the bytes are the buffer and data stays unused.
  HostStream* stream = NewStream(-1, STREAM_READ, 1);
  if (!stream) return nullptr;
  auto* start = reinterpret_cast<const unsigned char*>(bytes);
  // Text mode ends at a Ctrl-Z, as for a file.
  auto* stop = static_cast<const unsigned char*>(std::memchr(start, CONTROL_Z, length));
  if (stop && stop + 1 < start + length) stream->textNotes |= HOST_TEXT_CUT_BY_CONTROL_Z;
  stream->memoryNext = start;
  stream->memoryEnd = stop ? stop : start + length;
  stream->buffer.next = stream->buffer.end = const_cast<unsigned char*>(start);
  stream->release = release;
  stream->owner = owner;
  return stream;
}

const char* HostKeptWrites(HostStream* stream, size_t* length) {
  *length = 0;
  if (!stream || stream->fd >= 0 || stream->kind != STREAM_WRITE) return nullptr;
  HostFlushBuffer(stream);
  if (stream->error != 0) return nullptr;
  *length = stream->keptLength;
  static constexpr char NO_BYTES[1] = {0};
  return stream->kept ? reinterpret_cast<const char*>(stream->kept) : NO_BYTES;
}

void HostIdentifyMemory(HostStream* stream, uint64_t device, uint64_t inode) {
  if (!stream || stream->fd >= 0) return;
  stream->device = static_cast<dev_t>(device);
  stream->inode = static_cast<ino_t>(inode);
  stream->identified = 1;
}

void HostStampFromStatus(const struct stat& info, HostFileStamp* stamp) {
  static constexpr int64_t BILLION = 1000000000;
  stamp->device = static_cast<uint64_t>(info.st_dev);
  stamp->inode = static_cast<uint64_t>(info.st_ino);
  stamp->size = static_cast<uint64_t>(info.st_size);
  stamp->modified = static_cast<int64_t>(info.st_mtim.tv_sec) * BILLION + info.st_mtim.tv_nsec;
  stamp->changed = static_cast<int64_t>(info.st_ctim.tv_sec) * BILLION + info.st_ctim.tv_nsec;
  stamp->regular = S_ISREG(info.st_mode);
}

// The status of a named file, the look noted in the journal; 0 when the
// name reaches no file.
static int StatusOfName(const char* path, struct stat* info) {
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) return 0;
  int found = stat(hostPath, info) == 0;
  NoteLook(hostPath, found ? info : nullptr);
  return found;
}

static uint64_t changeCount = 0;

uint64_t HostChangeCount() { return changeCount; }

void HostNoteFileChange() { ++changeCount; }

void HostNoteKnownStamp(const char* path, const HostFileStamp* stamp) {
  char hostPath[HOST_PATH_SIZE];
  if (ToHostPath(path, hostPath)) HostNoteStampedAccess(hostPath, stamp);
}

int HostFileStampOf(const char* path, HostFileStamp* stamp) {
  struct stat info;
  if (!StatusOfName(path, &info)) return 0;
  HostStampFromStatus(info, stamp);
  return 1;
}

int HostStreamStamp(const HostStream* stream, HostFileStamp* stamp) {
  if (stream && stream->fd >= 0 && stream->stamped) {
    *stamp = stream->opened;
    return 1;
  }
  struct stat info;
  if (!stream || stream->fd < 0 || fstat(stream->fd, &info) != 0) return 0;
  HostStampFromStatus(info, stamp);
  return 1;
}

void HostClose(HostStream* stream) {
  if (!stream) return;
  HostFlushBuffer(stream);
  if (stream->fd >= 0) close(stream->fd);
  FreeStream(stream);
}

int HostStreamError(const HostStream* stream) { return stream ? stream->error : 0; }

const char* HostErrorText(int code) { return std::strerror(code); }

uint8_t HostTextNotes(const HostStream* stream) { return stream ? stream->textNotes : 0; }

int HostEndOfFile(const HostStream* stream) { return stream ? stream->atEnd : 1; }

// The bytes of a write stream waiting in its buffer.
static size_t Pending(const HostStream* stream) {
  return static_cast<size_t>(stream->buffer.put - stream->data);
}

// Adds the pending bytes to a memory output's copy: what it keeps is all
// it stores. A copy that cannot grow fails the output for good.
static void KeepPending(HostStream* stream) {
  if (stream->error != 0) return;
  size_t pending = Pending(stream);
  size_t needed = stream->keptLength + pending;
  if (needed > stream->keptCapacity) {
    size_t capacity = stream->keptCapacity != 0 ? stream->keptCapacity * 2 : pending;
    if (capacity < needed) capacity = needed;
    void* grown = HostHeapResize(stream->kept, capacity);
    if (!grown) {
      stream->failed = 1;
      stream->error = ENOMEM;
      return;
    }
    stream->kept = static_cast<unsigned char*>(grown);
    stream->keptCapacity = capacity;
  }
  std::memcpy(stream->kept + stream->keptLength, stream->data, pending);
  stream->keptLength = needed;
}

void HostFlushBuffer(HostStream* stream) {
  if (stream->kind != STREAM_WRITE || Pending(stream) == 0) return;
  if (stream->fd < 0) {
    KeepPending(stream);
  } else if (!HostWriteAll(stream->fd, stream->data, Pending(stream))) {
    stream->failed = 1;
    if (stream->error == 0) stream->error = errno;
  }
  stream->buffer.put = stream->data;
}

int HostFlush(HostStream* stream) {
  if (!stream) return 0;
  HostFlushBuffer(stream);
  int okay = !stream->failed;
  stream->failed = 0;
  return okay;
}

int HostSeek(HostStream* stream, long offset, int whence) {
  if (!stream || stream->kind != STREAM_READ || stream->text) return 0;
  off_t target = offset;
  if (whence == HOST_SEEK_CUR) {
    off_t position =
        stream->offset >= 0 ? static_cast<off_t>(stream->offset) : lseek(stream->fd, 0, SEEK_CUR);
    if (position < 0) return 0;
    // The logical position lies behind the fd's by the unread buffered bytes.
    target += position - (stream->buffer.end - stream->buffer.next);
  } else if (whence != HOST_SEEK_SET) {
    return 0;
  }
  if (target < 0) return 0;
  // The image readers go back to bytes they read a moment ago: within the
  // buffer a seek moves there without reading them again.
  int64_t held = stream->buffer.end - stream->data;
  if (stream->bufferOffset >= 0 && target >= stream->bufferOffset &&
      target <= stream->bufferOffset + held) {
    stream->buffer.next = stream->data + (target - stream->bufferOffset);
    stream->atEnd = 0;
    stream->finished = 0;
    return 1;
  }
  stream->bufferOffset = -1;
  if (stream->offset >= 0) {
    stream->offset = target;
  } else if (lseek(stream->fd, target, SEEK_SET) < 0) {
    return 0;
  }
  stream->buffer.next = stream->buffer.end = stream->data;
  stream->atEnd = 0;
  stream->finished = 0;
  return 1;
}

size_t HostRead(HostStream* stream, void* buffer, size_t count) {
  if (!stream || stream->kind != STREAM_READ) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t available = static_cast<size_t>(stream->buffer.end - stream->buffer.next);
    if (available == 0) {
      // Large binary blocks go straight to the caller.
      if (!stream->text && count - done >= STREAM_BUFFER_SIZE && !stream->finished) {
        stream->bufferOffset = -1;
        ssize_t n = ReadSome(stream, out + done, count - done);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        stream->finished = 1;
      }
      available = RefillBuffer(stream);
      if (available == 0) break;
    }
    size_t take = available < count - done ? available : count - done;
    std::memcpy(out + done, stream->buffer.next, take);
    stream->buffer.next += take;
    done += take;
  }
  return done;
}

int HostFillBuffer(HostStream* stream) {
  if (stream->buffer.next != stream->buffer.end) return *stream->buffer.next++;
  if (RefillBuffer(stream) == 0) return HOST_EOF;
  return *stream->buffer.next++;
}

void HostPutChar(HostStream* stream, int c) {
  if (stream->kind != STREAM_WRITE) return;
  if (c == '\n' && stream->text) {
    if (stream->buffer.put == stream->buffer.limit) HostFlushBuffer(stream);
    *stream->buffer.put++ = CARRIAGE_RETURN;
  }
  if (stream->buffer.put == stream->buffer.limit) HostFlushBuffer(stream);
  *stream->buffer.put++ = static_cast<unsigned char>(c);
}

static void AppendBytes(HostStream* stream, const char* bytes, size_t count) {
  while (count > 0) {
    if (stream->buffer.put == stream->buffer.limit) HostFlushBuffer(stream);
    auto room = static_cast<size_t>(stream->buffer.limit - stream->buffer.put);
    size_t take = count < room ? count : room;
    std::memcpy(stream->buffer.put, bytes, take);
    stream->buffer.put += take;
    bytes += take;
    count -= take;
  }
}

void HostWrite(HostStream* stream, const char* text, size_t count) {
  if (!stream || stream->kind != STREAM_WRITE) return;
  if (!stream->text) {
    AppendBytes(stream, text, count);
    return;
  }
  const char* end = text + count;
  while (text < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(text, '\n', end - text));
    if (!lineEnd) {
      AppendBytes(stream, text, end - text);
      return;
    }
    AppendBytes(stream, text, lineEnd - text);
    AppendBytes(stream, "\r\n", 2);
    text = lineEnd + 1;
  }
}

void HostWriteLongRun(HostStream* stream, const char* text, size_t count) {
  if (!stream || stream->kind != STREAM_WRITE) return;
  AppendBytes(stream, text, count);
}

int HostFileStatusOf(const char* path, HostFileStatus* status) {
  struct stat info;
  if (!StatusOfName(path, &info)) return 0;
  if (status) {
    status->size = static_cast<uint64_t>(info.st_size);
    status->modified = static_cast<int64_t>(info.st_mtime);
    status->device = static_cast<uint64_t>(info.st_dev);
    status->inode = static_cast<uint64_t>(info.st_ino);
    status->regular = S_ISREG(info.st_mode);
  }
  return 1;
}

static char* CopyText(const char* text) {
  size_t size = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(HostHeapAlloc(size));
  if (copy) std::memcpy(copy, text, size);
  return copy;
}

// Creates a new file exclusively, in the directory (AT_FDCWD: by the name
// alone): the six X at the end of the name become random letters and digits
// until the name is one that no file has; it is open for reading and
// writing (a temporary file is read back). The mode goes through the
// umask, as for any new file.
static int CreateExclusiveAt(int directory, char* name, mode_t mode) {
  static constexpr int ATTEMPTS = 100;
  char* unique = name + std::strlen(name) - 6;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (!FillUniquePart(unique)) return -1;
    int fd;
    do {
      fd = openat(directory, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR && !HostInterrupted());
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

static int CreateExclusive(char* path, mode_t mode) {
  return CreateExclusiveAt(AT_FDCWD, path, mode);
}

// Whether this process may link a file it opened by the descriptor alone
// (AT_EMPTY_PATH: with CAP_DAC_READ_SEARCH, or on kernels that let a
// process link what it opened itself). Asked once, of the directory's own
// descriptor: linking a directory to "." can never make a name, and the
// kernel answers EEXIST only after it has allowed the descriptor.
static bool LinksByDescriptor(int directory) {
  static int allowed = -1;
  if (allowed < 0)
    allowed = linkat(directory, "", directory, ".", AT_EMPTY_PATH) != 0 && errno == EEXIST;
  return allowed == 1;
}

// Whether this process can name an unnamed file later, by its descriptor
// through /proc. Looked up once: the first look at /proc/self costs more
// than the rest of making a file.
static bool LinksThroughProc() {
  static int linkable = -1;
  if (linkable < 0) linkable = access("/proc/self/fd", X_OK) == 0;
  return linkable == 1;
}

// Whether an unnamed file made now can be named when its page is placed. A
// file built ahead of its turn is named by the process that sends the page,
// whose credentials are not the ones it was opened with, so only /proc
// answers for it.
static bool UnnamedFilesLinkable(int directory, bool ahead) {
  return (!ahead && LinksByDescriptor(directory)) || LinksThroughProc();
}

// A file system that makes no unnamed files says so with one of these.
static bool RefusesUnnamed(int error) {
  return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// An unnamed file in the directory (O_TMPFILE), open for reading and
// writing; -1 with errno set.
static int CreateUnnamedAt(int directory, mode_t mode) {
  int fd;
  do {
    fd = openat(directory, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  } while (fd < 0 && HostRetryCall());
  return fd;
}

// The temporary file of an output: unnamed where the file system allows
// and the process can name it later, so that a run killed meanwhile leaves
// nothing behind, a new page takes its name by one link and a page whose
// bytes did not change is kept without a name ever made. Ahead of its turn
// such a file is held open until its page is sent; a page that would hold
// more than one result carries, or that finds no descriptor left, builds in
// its turn. Otherwise the file is named beside the output. -1, errno set.
static int CreateTempFileOf(OutputFile* output, mode_t mode) {
  const OutputPlace* place = &output->place;
  output->tempName[0] = '\0';
  output->unnamed = 0;
  bool ahead = HostJournalActive();
  if (UnnamedFilesLinkable(place->directory, ahead)) {
    if (ahead && !HostJournalReserveDescriptor()) {
      RefusedAheadOfTurn();
      return -1;
    }
    int fd = CreateUnnamedAt(place->directory, mode);
    if (fd >= 0) {
      output->unnamed = 1;
      return fd;
    }
    if (ahead && (errno == EMFILE || errno == ENFILE)) {
      RefusedAheadOfTurn();
      return -1;
    }
    if (!RefusesUnnamed(errno)) return -1;
  }
  BuildPlaceTempName(place->name, output->tempName);
  return CreateExclusiveAt(place->directory, output->tempName, mode);
}

// Gives up the temporary file: a named one is deleted, an unnamed one goes
// when its descriptor is closed.
static void DeleteTemp(const OutputFile* output) {
  if (!output->unnamed) unlinkat(output->place.directory, output->tempName, 0);
}

// Puts the temporary file, open as fd, in the output's place now; 0 with
// errno set on failure.
static int PlaceTemp(const OutputFile* output, int fd) {
  const OutputPlace* place = &output->place;
  if (output->unnamed) {
    return PlaceUnnamedFile(place->directory, fd, place->name, output->replacing);
  }
  return renameat(place->directory, output->tempName, place->directory, place->name) == 0;
}

// Leaves the placing to the page's turn; the journal then holds an unnamed
// file's descriptor.
static void JournalPlace(const OutputFile* output, const struct stat* replaced, int fd) {
  const OutputPlace* place = &output->place;
  HostJournalPlace(place->directoryPath, output->tempName, place->name, output->givenPath, replaced,
                   &output->temp, output->unnamed ? fd : -1);
}

// An output that is not a regular file is written as it is, without a
// temporary file; so is a symlink that points nowhere.
static HostStream* CreateDirectOutput(const char* hostPath) {
  if (RefusedAheadOfTurn()) return nullptr;
  return AdoptDescriptor(OpenRetrying(hostPath, O_WRONLY | O_CREAT | O_TRUNC, 0666), STREAM_WRITE,
                         1);
}

// The same in a place: never through a symlink put there meanwhile.
static HostStream* CreateDirectOutputAt(const OutputPlace* place) {
  if (RefusedAheadOfTurn()) return nullptr;
  int fd;
  do {
    fd = openat(place->directory, place->name, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR && !HostInterrupted());
  return AdoptDescriptor(fd, STREAM_WRITE, 1);
}

static HostStream* FailOutput(OutputFile* output, int reason) {
  FreeOutputFile(output);
  errno = reason;
  return nullptr;
}

// The temporary file of a regular output, in the place of the file it
// replaces; a symlink's target is replaced, so that the link stays.
static HostStream* CreateTempOutput(OutputFile* output, const struct stat* existing) {
  const OutputPlace* place = &output->place;
  // A page that may not be written stays as it is, as when it was opened
  // for writing in place: a rename would replace it all the same.
  if (existing && faccessat(place->directory, place->name, W_OK, AT_EACCESS) != 0) {
    return FailOutput(output, errno);
  }
  // A new page gets the mode any new file gets; a page that is replaced
  // keeps its own.
  output->replacing = existing != nullptr;
  int fd = CreateTempFileOf(output, existing ? 0600 : 0666);
  if (fd < 0) return FailOutput(output, errno);
  if (existing) fchmod(fd, existing->st_mode & 07777);
  HostStream* stream = NewStream(fd, STREAM_WRITE, 1);
  if (!stream || fstat(fd, &output->temp) != 0) {
    int reason = stream ? errno : ENOMEM;
    if (stream) HostHeapFree(stream);
    close(fd);
    DeleteTemp(output);
    return FailOutput(output, reason);
  }
  stream->output = output;
  if (existing) {
    OpenReplacedFile(output, existing);
    stream->device = existing->st_dev;
    stream->inode = existing->st_ino;
    stream->identified = 1;
  }
  return stream;
}

// An output placed through the descriptor of its directory, checked
// against the bounds: whatever is swapped in meanwhile, the text goes
// where the check said. `absent`: the caller just found nothing by the
// name, not even a link.
static HostStream* CreatePlacedOutput(const char* hostPath, const char* bounds, bool absent) {
  char target[PATH_MAX];
  const char* name = hostPath;
  struct stat link;
  if (!absent && lstat(hostPath, &link) == 0 && S_ISLNK(link.st_mode)) {
    // A symlink that points nowhere would create its target, wherever it is.
    if (!realpath(hostPath, target)) return nullptr;
    name = target;
  }
  auto* output = static_cast<OutputFile*>(HostHeapAlloc(sizeof(OutputFile)));
  if (!output) {
    errno = ENOMEM;
    return nullptr;
  }
  output->targetIsInput = 0;
  output->replaced = -1;
  clock_gettime(CLOCK_REALTIME_COARSE, &output->started);
  output->givenPath = CopyText(hostPath);
  if (!output->givenPath) {
    output->place.directory = -1;
    return FailOutput(output, ENOMEM);
  }
  // A page built ahead of its turn makes no directory: its turn does, so
  // that the making is told where a page built in order tells it.
  bool ahead = HostJournalActive();
  if (!OpenOutputPlace(name, bounds, &output->place, !ahead)) {
    if (!ahead || errno != EAGAIN) return FailOutput(output, errno);
    HostJournalNeedsOrder();
    return FailOutput(output, ENOENT);
  }
  struct stat existing;
  if (fstatat(output->place.directory, output->place.name, &existing, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return FailOutput(output, errno);
    return CreateTempOutput(output, nullptr);
  }
  // A symlink here now was put in place of the file after it was looked at.
  if (S_ISLNK(existing.st_mode)) return FailOutput(output, ELOOP);
  if (S_ISREG(existing.st_mode)) return CreateTempOutput(output, &existing);
  HostStream* stream = CreateDirectOutputAt(&output->place);
  int reason = errno;
  FreeOutputFile(output);
  errno = reason;
  return stream;
}

int HostMakeOutputDirectory(const char* path, const char* bounds) {
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) {
    errno = ENAMETOOLONG;
    return -1;
  }
  if (RefusedAheadOfTurn()) return -1;
  HostNoteFileChange();
  OutputPlace place;
  if (!OpenOutputPlace(hostPath, bounds, &place, true)) return -1;
  unsigned made = place.made;
  CloseOutputPlace(&place);
  return static_cast<int>(made);
}

unsigned HostDirectoriesMade(const HostStream* stream) {
  return stream && stream->output ? stream->output->place.made : 0;
}

HostStream* HostCreateOutput(const char* path, const char* bounds) {
  HostNoteFileChange();
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  struct stat info;
  int found = stat(hostPath, &info) == 0;
  NoteLook(hostPath, found ? &info : nullptr);
  struct stat link;
  bool dangling = !found && lstat(hostPath, &link) == 0;
  bool absent = !found && !dangling && errno == ENOENT;
  if (bounds == nullptr) {
    // Devices and pipes (/dev/stdout among them) are opened as named.
    if ((found && !S_ISREG(info.st_mode)) || dangling) return CreateDirectOutput(hostPath);
  } else if (dangling) {
    // Its target could be anywhere.
    errno = EXDEV;
    return nullptr;
  }
  return CreatePlacedOutput(hostPath, bounds, absent);
}

int HostSetOutputMode(HostStream* stream, uint32_t mode) {
  return stream != nullptr && fchmod(stream->fd, static_cast<mode_t>(mode & 07777)) == 0;
}

int HostIsOutputFile(uint64_t device, uint64_t inode, HostStream* output) {
  if (!output) return 0;
  if (!output->identified) {
    // A direct output is the file its descriptor writes.
    struct stat info;
    if (output->output || fstat(output->fd, &info) != 0) return 0;
    if (info.st_dev != device || info.st_ino != inode) return 0;
  } else if (output->device != device || output->inode != inode) {
    return 0;
  }
  if (output->output) output->output->targetIsInput = 1;
  return 1;
}

int HostIsOutputOf(const HostStream* input, HostStream* output) {
  if (!input || !input->identified) return 0;
  return HostIsOutputFile(input->device, input->inode, output);
}

// Drops the temporary file (open as fd) of an incomplete output; the text
// written so far replaces the file when it is to be kept, else the old
// file stays: the last good page is worth more than none, and the run's
// build log says that it is out of date. Whether the journal took the
// descriptor.
static bool DropOutput(const OutputFile* output, int keepPartial, const struct stat* replaced,
                       int fd) {
  if (output->targetIsInput) {
    DeleteTemp(output);
  } else if (HostJournalActive()) {
    // Ahead of its turn: what touches the page's name waits for the turn.
    if (keepPartial) {
      JournalPlace(output, replaced, fd);
      return output->unnamed;
    }
    DeleteTemp(output);
  } else if (keepPartial) {
    if (!PlaceTemp(output, fd)) DeleteTemp(output);
  } else {
    DeleteTemp(output);
  }
  return false;
}

// The page is dated just before it was begun, on the clock the file system
// dates files by, which may tick only every few milliseconds: a file saved
// after the page was begun, even in the same tick, is then newer than the
// page, and the next run rebuilds it. Dated by its last write instead, an
// include saved right after a quick build would seem as old as the page.
static void DateBeforeStart(const HostStream* stream, const OutputFile* output) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1] = output->started;
  if (times[1].tv_nsec > 0) {
    --times[1].tv_nsec;
  } else {
    --times[1].tv_sec;
    times[1].tv_nsec = 999999999;
  }
  futimens(stream->fd, times);
}

static bool syncOutputs;

void HostSetSyncOutputs(bool sync) { syncOutputs = sync; }

bool HostSyncOutputs() { return syncOutputs; }

// Whether two open files hold the same bytes, both of that size: each
// read a chunk at a time.
static bool SameContentsRead(int first, int second, off_t size) {
  constexpr size_t CHUNK = 16 * 1024;
  char one[CHUNK];
  char other[CHUNK];
  for (off_t at = 0; at < size;) {
    size_t want = size - at < static_cast<off_t>(CHUNK) ? static_cast<size_t>(size - at) : CHUNK;
    if (pread(first, one, want, at) != static_cast<ssize_t>(want) ||
        pread(second, other, want, at) != static_cast<ssize_t>(want) ||
        std::memcmp(one, other, want) != 0) {
      return false;
    }
    at += static_cast<off_t>(want);
  }
  return true;
}

// Whether the target holds the bytes written, both of that size. The
// written file is this run's own, which nothing else shortens, so it is
// mapped and compared in place: one read of the target per chunk, and none
// of the page just written (a page of 30 MB took 3,700 reads before). The
// target, which another program may shorten meanwhile, is only read.
// Where the written file cannot be mapped, both are read.
static bool SameContents(int target, int written, off_t size) {
  if (size == 0) return true;
  auto length = static_cast<size_t>(size);
  void* mapped = mmap(nullptr, length, PROT_READ, MAP_SHARED, written, 0);
  if (mapped == MAP_FAILED) return SameContentsRead(target, written, size);
  const auto* bytes = static_cast<const char*>(mapped);
  constexpr size_t CHUNK = 64 * 1024;
  char chunk[CHUNK];
  bool same = true;
  for (size_t at = 0; at < length && same;) {
    size_t want = length - at < CHUNK ? length - at : CHUNK;
    same = pread(target, chunk, want, static_cast<off_t>(at)) == static_cast<ssize_t>(want) &&
           std::memcmp(chunk, bytes + at, want) == 0;
    at += want;
  }
  munmap(mapped, length);
  return same;
}

// The file in the output's place, open, when it holds exactly the bytes
// written (*target: its status): a regular file with no other link, of
// that size; else -1.
static int OpenSameTarget(const OutputFile* output, int fd, const struct stat& written,
                          struct stat* target) {
  const OutputPlace* place = &output->place;
  int file = openat(place->directory, place->name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (file < 0) return -1;
  bool same = fstat(file, target) == 0 && S_ISREG(target->st_mode) && target->st_nlink == 1 &&
              target->st_size == written.st_size && SameContents(file, fd, target->st_size);
  if (same) return file;
  close(file);
  return -1;
}

// A page whose bytes are those of the file in its place keeps that file,
// given the new one's modification time: replacing a file costs far more
// than reading one (file systems that discard freed blocks at once make it
// ten times a new file's cost), and a build that changed nothing then
// writes nothing but a time. A file with other links, or one that cannot
// be given the time, is replaced as any other. Ahead of its turn the
// keeping waits for the turn, which gives the time if the file is still
// the one compared. *kept: its status, with the time it gets.
static bool KeepSameTarget(const OutputFile* output, int fd, const struct stat& written,
                           struct stat* kept) {
  int file = OpenSameTarget(output, fd, written, kept);
  if (file < 0) return false;
  bool done;
  if (HostJournalActive()) {
    HostJournalKeep(output->place.directoryPath, output->place.name, output->givenPath, kept,
                    &written.st_mtim);
    kept->st_mtim = written.st_mtim;
    done = true;
  } else {
    struct timespec times[2] = {{0, UTIME_OMIT}, written.st_mtim};
    done = futimens(file, times) == 0 && fstat(file, kept) == 0;
  }
  close(file);
  return done;
}

int HostCloseOutput(HostStream* stream, int complete, int keepPartial, int* error,
                    HostPlacing* placing) {
  HostNoteFileChange();
  int failure = 0;
  HostFlushBuffer(stream);
  if (stream->failed) failure = stream->error;
  OutputFile* output = stream->output;
  if (complete && !failure && output) DateBeforeStart(stream, output);
  struct stat written;
  bool have = complete && !failure && fstat(stream->fd, &written) == 0;
  bool stamped = placing && have;
  // With -SYNC the text reaches the disk before its name does: a power
  // cut leaves the old file or the new one, never a part of the new one,
  // on any file system. Ahead of its turn the page's data is synced with
  // its turn's group (HostSyncJournals), before any of their names.
  if (complete && !failure && output && !HostJournalActive() && syncOutputs &&
      fdatasync(stream->fd) != 0) {
    failure = errno;
  }
  struct stat kept;
  bool keep = have && output && !failure && !output->targetIsInput &&
              KeepSameTarget(output, stream->fd, written, &kept);
  if (keep) written = kept;
  // An unnamed file is closed only once placed or dropped: its descriptor
  // is all there is of it.
  bool unnamed = output && output->unnamed;
  if (!unnamed && close(stream->fd) != 0 && complete && !failure) failure = errno;
  if (complete && !failure && output && output->targetIsInput) failure = EEXIST;
  struct stat replaced;
  replaced.st_dev = stream->device;
  replaced.st_ino = stream->inode;
  const struct stat* known = stream->identified ? &replaced : nullptr;
  bool journaled = false;
  if (complete && !failure && output && HostJournalActive()) {
    if (keep) {
      DeleteTemp(output);
    } else {
      // Renaming a file over another makes ext4 start writing the new
      // one's data out first (its guard for programs that replace files
      // without a sync); started here, that work is done by the process
      // that built the page, not by the one that places it.
      if (output->replaced >= 0) sync_file_range(stream->fd, 0, 0, SYNC_FILE_RANGE_WRITE);
      JournalPlace(output, known, stream->fd);
      journaled = unnamed;
    }
  } else if (complete && !failure && output) {
    if (placing && placing->before && stamped) {
      HostFileStamp stamp;
      HostStampFromStatus(written, &stamp);
      placing->before(&stamp, placing->data);
    }
    if (keep) {
      DeleteTemp(output);
    } else if (!PlaceTemp(output, stream->fd)) {
      failure = errno;
    }
  }
  int placed = complete && !failure;
  if (!placed && output) journaled = DropOutput(output, keepPartial, known, stream->fd);
  if (unnamed && !journaled) close(stream->fd);
  if (placing) {
    placing->stamp = {};
    if (placed && stamped) HostStampFromStatus(written, &placing->stamp);
  }
  if (error) *error = failure;
  FreeStream(stream);
  return placed;
}

int HostRemove(const char* path) {
  HostNoteFileChange();
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath) || RefusedAheadOfTurn()) return 0;
  return unlink(hostPath) == 0;
}

const char* HostGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

// The host form of DIRECTORY/PREFIXXXXXXX, and its length; 0 when it does
// not fit the host's names or the caller's buffer of that size.
static size_t BuildTempPath(const char* directory, const char* prefix, char* hostPath,
                            size_t size) {
  static constexpr char UNIQUE_PART[] = "XXXXXX";
  if (!directory) directory = "";
  if (!prefix) prefix = "";
  // "." and ".\" name the current directory: the file then has no directory part.
  if (std::strcmp(directory, ".") == 0 || std::strcmp(directory, ".\\") == 0 ||
      std::strcmp(directory, "./") == 0) {
    directory = "";
  }
  size_t directoryLength = std::strlen(directory);
  size_t prefixLength = std::strlen(prefix);
  int needSeparator = directoryLength > 0 && directory[directoryLength - 1] != '\\' &&
                      directory[directoryLength - 1] != '/';
  size_t total = directoryLength + needSeparator + prefixLength + sizeof(UNIQUE_PART) - 1;
  // The unique part keeps its length, so a name too long for the caller is
  // known now and no file is made for it.
  if (total + 1 > HOST_PATH_SIZE || total + 1 > size) return 0;
  char* p = hostPath;
  std::memcpy(p, directory, directoryLength);
  p += directoryLength;
  if (needSeparator) *p++ = '/';
  std::memcpy(p, prefix, prefixLength);
  p += prefixLength;
  std::memcpy(p, UNIQUE_PART, sizeof(UNIQUE_PART));
  for (p = hostPath; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  return total;
}

int HostCreateTempFile(const char* directory, const char* prefix, char* name, size_t size) {
  HostNoteFileChange();
  if (!name || size == 0) return -1;
  name[0] = 0;
  char hostPath[HOST_PATH_SIZE];
  size_t length = BuildTempPath(directory, prefix, hostPath, size);
  if (length == 0) return -1;
  int fd = CreateExclusive(hostPath, 0600);
  if (fd < 0) return -1;
  std::memcpy(name, hostPath, length + 1);
  ToWoxPath(name);
  return fd;
}

// The unique part of a name no file is made for: it only has to differ
// from the process's other names, so one seed from the system serves the
// whole run and each name is the next step of a 64-bit mix of it
// (splitmix64) rather than a system call of its own.
static int FillNameOnlyPart(char* unique) {
  static uint64_t state = 0;
  static bool seeded = false;
  if (!seeded) {
    if (getentropy(&state, sizeof state) != 0) return 0;
    seeded = true;
  }
  uint64_t mixed = state += 0x9E3779B97F4A7C15ull;
  mixed = (mixed ^ (mixed >> 30)) * 0xBF58476D1CE4E5B9ull;
  mixed = (mixed ^ (mixed >> 27)) * 0x94D049BB133111EBull;
  mixed ^= mixed >> 31;
  unsigned char random[6];
  for (unsigned char& byte : random) {
    byte = static_cast<unsigned char>(mixed);
    mixed >>= 8;
  }
  SpellUniquePart(random, unique);
  return 1;
}

int HostMakeTempName(const char* directory, const char* prefix, char* name, size_t size) {
  if (!name || size == 0) return 0;
  name[0] = 0;
  char hostPath[HOST_PATH_SIZE];
  size_t length = BuildTempPath(directory, prefix, hostPath, size);
  if (length == 0 || !FillNameOnlyPart(hostPath + length - 6)) return 0;
  std::memcpy(name, hostPath, length + 1);
  ToWoxPath(name);
  return 1;
}

HostStream* HostOpenTemp(int descriptor, const char* mode) {
  int flags;
  uint8_t kind;
  uint8_t text;
  if (descriptor < 0 || !ParseMode(mode, &flags, &kind, &text) || mode[0] == 'a') return nullptr;
  int fd = fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return nullptr;
  if (kind == STREAM_WRITE && (ftruncate(fd, 0) != 0 || lseek(fd, 0, SEEK_SET) != 0)) {
    close(fd);
    return nullptr;
  }
  HostStream* stream = AdoptDescriptor(fd, kind, text);
  if (!stream) return nullptr;
  // Reads take their own position, since the descriptor's is shared.
  if (kind == STREAM_READ) stream->offset = 0;
  return stream;
}

void HostRemoveTemp(const char* name, int descriptor) {
  HostNoteFileChange();
  char hostPath[HOST_PATH_SIZE];
  struct stat opened;
  struct stat named;
  // Only the file wox made is deleted (the name must still reach it), so
  // this needs no sandbox rule.
  if (name && ToHostPath(name, hostPath) && fstat(descriptor, &opened) == 0 &&
      lstat(hostPath, &named) == 0 && opened.st_dev == named.st_dev &&
      opened.st_ino == named.st_ino) {
    unlink(hostPath);
  }
  if (descriptor >= 0) close(descriptor);
}

int HostResolvePath(const char* path, char* resolved, size_t size) {
  char hostPath[HOST_PATH_SIZE];
  char real[PATH_MAX];
  // Not noted: the name is looked at for what it reaches, which its open
  // or status call then notes.
  if (!ToHostPath(path, hostPath)) return 0;
  if (!realpath(hostPath, real)) return 0;
  size_t length = std::strlen(real);
  if (length >= size) return 0;
  std::memcpy(resolved, real, length + 1);
  return 1;
}

int HostResolveOpenedPath(const HostStream* stream, const char* path, char* resolved, size_t size) {
  struct stat named;
  if (!stream || !stream->identified || !HostResolvePath(path, resolved, size) ||
      stat(resolved, &named) != 0) {
    return 0;
  }
  // The name now reaches the file opened, or the answer would be about
  // another file than the one read.
  return named.st_dev == stream->device && named.st_ino == stream->inode;
}

int HostResolveOutputPath(const char* path, char* resolved, size_t size) {
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) return 0;
  if (HostResolvePath(hostPath, resolved, size)) return 1;
  // A symlink that points nowhere would create its target, wherever it is.
  struct stat link;
  if (lstat(hostPath, &link) == 0) return 0;
  // A page not made yet: its directory resolved, and its own name.
  const char* slash = std::strrchr(hostPath, '/');
  const char* name = slash ? slash + 1 : hostPath;
  char directory[HOST_PATH_SIZE];
  if (slash == hostPath) {
    std::strcpy(directory, "/");
  } else if (slash) {
    std::memcpy(directory, hostPath, static_cast<size_t>(slash - hostPath));
    directory[slash - hostPath] = '\0';
  } else {
    std::strcpy(directory, ".");
  }
  if (*name == '\0' || std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) return 0;
  // Its directory may be made on the way: the parts not there yet count as
  // they will be made.
  char real[HOST_PATH_SIZE];
  size_t existing;
  if (!ResolvePlannedDirectory(directory, real, sizeof real, &existing)) return 0;
  int length =
      std::snprintf(resolved, size, "%s%s%s", real, std::strcmp(real, "/") == 0 ? "" : "/", name);
  return length > 0 && static_cast<size_t>(length) < size;
}

int HostAbsolutePath(const char* path, char* absolute, size_t size) {
  char hostPath[HOST_PATH_SIZE];
  char directory[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) return 0;
  if (hostPath[0] == '/') {
    directory[0] = '\0';
  } else if (!CopyCurrentDirectory(directory, sizeof directory)) {
    return 0;
  }
  bool root = std::strcmp(directory, "/") == 0;
  const char* separator = directory[0] == '\0' || root ? "" : "/";
  int length = std::snprintf(absolute, size, "%s%s%s", root ? "/" : directory, separator, hostPath);
  return length > 0 && static_cast<size_t>(length) < size;
}

int HostGetCurrentDirectory(char* buffer, size_t size) {
  return buffer && CopyCurrentDirectory(buffer, size);
}

int HostChangeDirectory(const char* path) {
  char hostPath[HOST_PATH_SIZE];
  if (RefusedAheadOfTurn()) return 0;
  if (!ToHostPath(path, hostPath)) return 0;
  // Even a failed change may have left wox elsewhere on some systems.
  ForgetCurrentDirectory();
  return chdir(hostPath) == 0;
}

// Stops a command's process group: asked first, then, after a grace time,
// forced, so that an interrupted wox ends promptly and leaves nothing
// running.
static void StopCommandGroup(pid_t child) {
  static constexpr int GRACE_STEPS = 200;  // of 10 ms
  kill(-child, SIGTERM);
  int status;
  for (int step = 0; step < GRACE_STEPS; ++step) {
    if (waitpid(child, &status, WNOHANG) == child) {
      kill(-child, SIGKILL);  // what it left running in its group
      return;
    }
    usleep(10000);
  }
  kill(-child, SIGKILL);
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
}

// The command starts with the signals wox catches or ignores at their
// defaults, in a process group of its own that an interrupt can stop whole.
static int SpawnCommand(pid_t* child, const char* commandLine, int outputDescriptor) {
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* arguments[] = {shell, option, const_cast<char*>(commandLine), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // Without a descriptor of its own the command writes where the console
  // does: never into a page that goes to standard output.
  if (outputDescriptor < 0 && HostConsoleDescriptor() != STDOUT_FILENO) {
    outputDescriptor = HostConsoleDescriptor();
  }
  if (outputDescriptor >= 0) posix_spawn_file_actions_adddup2(&actions, outputDescriptor, 1);
  if (standardInputTaken) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGXFSZ, SIGPIPE}) sigaddset(&defaults, signal);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  int failed = posix_spawn(child, shell, &actions, &attributes, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  return failed == 0;
}

static void NoteChildEnd(int /*signal*/) {}

// Waits for the command, or stops it when wox is interrupted. The signals
// that matter are blocked between the checks and released only inside
// sigsuspend, so none can slip in unseen while wox is about to sleep.
static int WaitForCommand(pid_t child, int* status) {
  struct sigaction childEnd = {};
  struct sigaction saved;
  childEnd.sa_handler = NoteChildEnd;
  sigemptyset(&childEnd.sa_mask);
  sigaction(SIGCHLD, &childEnd, &saved);
  sigset_t watched;
  sigset_t before;
  sigemptyset(&watched);
  for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigaddset(&watched, signal);
  sigprocmask(SIG_BLOCK, &watched, &before);
  int ended = 0;
  for (;;) {
    pid_t done = waitpid(child, status, WNOHANG);
    if (done == child) {
      ended = 1;
      break;
    }
    if (done < 0 && errno != EINTR) break;
    if (HostInterrupted()) {
      StopCommandGroup(child);
      break;
    }
    sigset_t waiting = before;
    for (int signal : {SIGCHLD, SIGINT, SIGTERM, SIGHUP}) sigdelset(&waiting, signal);
    sigsuspend(&waiting);
  }
  sigprocmask(SIG_SETMASK, &before, nullptr);
  sigaction(SIGCHLD, &saved, nullptr);
  return ended;
}

int HostRunCommand(const char* commandLine, int outputDescriptor) {
  HostNoteFileChange();
  HostConsoleFlush();
  if (!commandLine || HostInterrupted() || RefusedAheadOfTurn()) return -1;
  pid_t child;
  if (!SpawnCommand(&child, commandLine, outputDescriptor)) return -1;
  int status;
  if (!WaitForCommand(child, &status)) return -1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int HostLocalTime(int64_t seconds, struct tm* result) {
  time_t t = static_cast<time_t>(seconds);
  return result && localtime_r(&t, result) != nullptr;
}

void HostExit(int code) { std::exit(code); }

int HostAtExit(void (*function)()) { return std::atexit(function) == 0; }

// A page built ahead of its turn that runs out of memory is built again
// in its turn, as the pages before it: the run's own process may well
// have the memory that the worker lacked.
static void* NoteShortage(void* block) {
  if (!block && HostJournalActive()) HostJournalNeedsOrder();
  return block;
}

void* HostHeapAlloc(size_t size) { return NoteShortage(std::malloc(size)); }

void* HostHeapResize(void* block, size_t size) { return NoteShortage(std::realloc(block, size)); }

void HostHeapFree(void* block) { std::free(block); }

// A page's stream buffers (64 KB each) lie at the heap's top and are freed
// as the page ends; by default the C library then gives the top back,
// and the next page takes it again: four system calls and a page fault a
// page, for nothing.
static constexpr int HEAP_KEPT_BYTES = 4 * 1024 * 1024;

void HostKeepFreedHeap() { mallopt(M_TRIM_THRESHOLD, HEAP_KEPT_BYTES); }
