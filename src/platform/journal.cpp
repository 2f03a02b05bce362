// The journal: records in one growing block. A look is 'L' with the key of
// the name and of the file; a placing is 'P' with the keys it writes, the
// device of its file, then the temporary and the final name; a deletion is 'D' with its keys and
// the name. Names are keyed made absolute and cleared of "." and "..", so
// that "inc/../a.htm" and "a.htm" meet; files by device and inode, so that
// a symlink meets its target.
#include "platform/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host.h"

constexpr size_t JOURNAL_PATH_SIZE = 4096;
constexpr char LOOK = 'L';
constexpr char PLACE = 'P';
constexpr char DELETE = 'D';
constexpr int PLACE_KEYS = 4;

struct Journal {
  char* bytes;
  size_t used;
  size_t size;
  bool active;
  bool failed;  // memory ran out: the journal cannot be trusted
  bool needsOrder;
  char directory[JOURNAL_PATH_SIZE];  // the current directory at the start
};

static Journal journal;

static void Append(const void* data, size_t count) {
  if (journal.failed) return;
  if (journal.used + count > journal.size) {
    size_t size = journal.size ? journal.size : 4096;
    while (size < journal.used + count) size *= 2;
    auto* grown = static_cast<char*>(HostHeapResize(journal.bytes, size));
    if (!grown) {
      journal.failed = true;
      return;
    }
    journal.bytes = grown;
    journal.size = size;
  }
  std::memcpy(journal.bytes + journal.used, data, count);
  journal.used += count;
}

static void AppendKey(uint64_t key) { Append(&key, sizeof key); }
static void AppendText(const char* text) { Append(text, std::strlen(text) + 1); }

static uint64_t HashBytes(uint64_t hash, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    hash ^= static_cast<unsigned char>(text[i]);
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Appends one step of a name to an absolute path, "." and ".." applied.
static void AppendStep(char* path, size_t* length, const char* step, size_t stepLength) {
  if (stepLength == 0 || (stepLength == 1 && step[0] == '.')) return;
  if (stepLength == 2 && step[0] == '.' && step[1] == '.') {
    while (*length > 0 && path[*length - 1] != '/') --*length;
    if (*length > 0) --*length;
    return;
  }
  if (*length + 1 + stepLength >= JOURNAL_PATH_SIZE) return;
  path[(*length)++] = '/';
  std::memcpy(path + *length, step, stepLength);
  *length += stepLength;
}

static void AppendSteps(char* path, size_t* length, const char* name) {
  while (*name) {
    const char* end = std::strchr(name, '/');
    size_t stepLength = end ? static_cast<size_t>(end - name) : std::strlen(name);
    AppendStep(path, length, name, stepLength);
    name += stepLength;
    if (*name == '/') ++name;
  }
}

static uint64_t NameKey(const char* hostPath) {
  char path[JOURNAL_PATH_SIZE];
  size_t length = 0;
  if (hostPath[0] != '/') AppendSteps(path, &length, journal.directory);
  AppendSteps(path, &length, hostPath);
  uint64_t key = HashBytes(0xcbf29ce484222325ULL, path, length);
  return key ? key : 1;
}

static uint64_t FileKey(const struct stat* info) {
  if (!info) return 0;
  uint64_t key = HashBytes(0x84222325cbf29ce4ULL, reinterpret_cast<const char*>(&info->st_dev),
                           sizeof info->st_dev);
  key = HashBytes(key, reinterpret_cast<const char*>(&info->st_ino), sizeof info->st_ino);
  return key ? key : 1;
}

int HostStartJournal() {
  journal.used = 0;
  journal.failed = false;
  journal.needsOrder = false;
  if (!getcwd(journal.directory, sizeof journal.directory)) return 0;
  journal.active = true;
  return 1;
}

void HostStopJournal() { journal.active = false; }

bool HostJournalActive() { return journal.active; }

void HostJournalLook(const char* hostPath, const struct stat* info) {
  if (!journal.active) return;
  Append(&LOOK, 1);
  AppendKey(NameKey(hostPath));
  AppendKey(FileKey(info));
}

void HostJournalPlace(const char* tempPath, const char* finalPath, const char* givenPath,
                      const struct stat* replaced) {
  struct stat placed;
  bool known = stat(tempPath, &placed) == 0;
  Append(&PLACE, 1);
  AppendKey(NameKey(finalPath));
  AppendKey(NameKey(givenPath));
  AppendKey(FileKey(replaced));
  AppendKey(FileKey(known ? &placed : nullptr));
  AppendKey(known ? static_cast<uint64_t>(placed.st_dev) : 0);
  AppendText(tempPath);
  AppendText(finalPath);
}

void HostJournalDelete(const char* hostPath) {
  struct stat deleted;
  bool known = stat(hostPath, &deleted) == 0;
  Append(&DELETE, 1);
  AppendKey(NameKey(hostPath));
  AppendKey(FileKey(known ? &deleted : nullptr));
  AppendText(hostPath);
}

void HostJournalNeedsOrder() { journal.needsOrder = true; }

// A journal that could not hold every step asks for order as well: what
// it missed could have been a look at a file another page writes.
bool HostJournalNeededOrder() { return journal.needsOrder || journal.failed; }

const char* HostJournalBytes(size_t* length) {
  *length = journal.used;
  return journal.bytes;
}

// Reading a journal: a cursor over its bytes.
struct JournalReader {
  const char* next;
  const char* end;
};

static uint64_t TakeKey(JournalReader* reader) {
  uint64_t key = 0;
  if (reader->end - reader->next >= static_cast<long>(sizeof key)) {
    std::memcpy(&key, reader->next, sizeof key);
    reader->next += sizeof key;
  } else {
    reader->next = reader->end;
  }
  return key;
}

static const char* TakeText(JournalReader* reader) {
  const char* text = reader->next;
  auto* end = static_cast<const char*>(std::memchr(text, '\0', reader->end - text));
  reader->next = end ? end + 1 : reader->end;
  return end ? text : "";
}

static void Visit(uint64_t key, JournalKeyVisitor visit, void* userData) {
  if (key != 0) visit(key, userData);
}

void HostVisitJournalLooks(const char* bytes, size_t length, JournalKeyVisitor visit,
                           void* userData) {
  JournalReader reader = {bytes, bytes + length};
  while (reader.next < reader.end) {
    char kind = *reader.next++;
    if (kind == LOOK) {
      Visit(TakeKey(&reader), visit, userData);
      Visit(TakeKey(&reader), visit, userData);
    } else if (kind == PLACE) {
      for (int i = 0; i < PLACE_KEYS + 1; ++i) TakeKey(&reader);
      TakeText(&reader);
      TakeText(&reader);
    } else if (kind == DELETE) {
      TakeKey(&reader);
      TakeKey(&reader);
      TakeText(&reader);
    } else {
      return;
    }
  }
}

// Passes over what is left and deletes the temporary files in it.
static void DiscardFrom(JournalReader* reader) {
  while (reader->next < reader->end) {
    char kind = *reader->next++;
    if (kind == LOOK) {
      TakeKey(reader);
      TakeKey(reader);
    } else if (kind == PLACE) {
      for (int i = 0; i < PLACE_KEYS + 1; ++i) TakeKey(reader);
      unlink(TakeText(reader));
      TakeText(reader);
    } else if (kind == DELETE) {
      TakeKey(reader);
      TakeKey(reader);
      TakeText(reader);
    } else {
      return;
    }
  }
}

void HostDiscardJournal(const char* bytes, size_t length) {
  JournalReader reader = {bytes, bytes + length};
  DiscardFrom(&reader);
}

void HostVisitJournalWrites(const char* bytes, size_t length, JournalKeyVisitor visit,
                            void* userData) {
  JournalReader reader = {bytes, bytes + length};
  while (reader.next < reader.end) {
    char kind = *reader.next++;
    if (kind == LOOK) {
      TakeKey(&reader);
      TakeKey(&reader);
    } else if (kind == PLACE) {
      for (int i = 0; i < PLACE_KEYS; ++i) Visit(TakeKey(&reader), visit, userData);
      TakeKey(&reader);
      TakeText(&reader);
      TakeText(&reader);
    } else if (kind == DELETE) {
      Visit(TakeKey(&reader), visit, userData);
      Visit(TakeKey(&reader), visit, userData);
      TakeText(&reader);
    } else {
      return;
    }
  }
}

int HostCommitJournal(const char* bytes, size_t length) {
  JournalReader reader = {bytes, bytes + length};
  while (reader.next < reader.end) {
    char kind = *reader.next++;
    if (kind == LOOK) {
      TakeKey(&reader);
      TakeKey(&reader);
    } else if (kind == PLACE) {
      for (int i = 0; i < PLACE_KEYS + 1; ++i) TakeKey(&reader);
      const char* tempPath = TakeText(&reader);
      const char* finalPath = TakeText(&reader);
      if (rename(tempPath, finalPath) != 0) {
        int reason = errno;
        unlink(tempPath);
        DiscardFrom(&reader);
        errno = reason;
        return 0;
      }
    } else if (kind == DELETE) {
      TakeKey(&reader);
      TakeKey(&reader);
      unlink(TakeText(&reader));
    } else {
      errno = EINVAL;
      return 0;
    }
  }
  return 1;
}

// The file systems of a journal's placings, each with one file on it.
struct SyncTarget {
  uint64_t device;
  const char* file;
};
constexpr unsigned MAX_SYNC_TARGETS = 16;

static void AddSyncTargets(const char* bytes, size_t length, SyncTarget* targets, unsigned* count,
                           bool* overflow) {
  JournalReader reader = {bytes, bytes + length};
  while (reader.next < reader.end) {
    char kind = *reader.next++;
    if (kind == LOOK) {
      TakeKey(&reader);
      TakeKey(&reader);
    } else if (kind == PLACE) {
      for (int i = 0; i < PLACE_KEYS; ++i) TakeKey(&reader);
      uint64_t device = TakeKey(&reader);
      const char* tempPath = TakeText(&reader);
      TakeText(&reader);
      unsigned i = 0;
      while (i < *count && targets[i].device != device) ++i;
      if (i < *count) continue;
      if (*count == MAX_SYNC_TARGETS) {
        *overflow = true;
      } else {
        targets[(*count)++] = {device, tempPath};
      }
    } else if (kind == DELETE) {
      TakeKey(&reader);
      TakeKey(&reader);
      TakeText(&reader);
    } else {
      return;
    }
  }
}

int HostSyncJournals(const char* const* journals, const size_t* lengths, unsigned count) {
  SyncTarget targets[MAX_SYNC_TARGETS];
  unsigned targetCount = 0;
  bool overflow = false;
  for (unsigned i = 0; i < count; ++i) {
    AddSyncTargets(journals[i], lengths[i], targets, &targetCount, &overflow);
  }
  if (overflow) {
    sync();
    return 1;
  }
  for (unsigned i = 0; i < targetCount; ++i) {
    int fd = open(targets[i].file, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    int synced = syncfs(fd);
    int reason = errno;
    close(fd);
    if (synced != 0) {
      errno = reason;
      return 0;
    }
  }
  return 1;
}
