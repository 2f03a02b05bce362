// The journal: records in one growing block. A look is 'L' with the key of
// the name and of the file; a placing is 'P' with the keys it writes, the
// device and inode of its temporary file, its descriptor when it is unnamed
// (else -1) and whether it replaces a file, then its directory (resolved),
// the temporary name ("" when unnamed) and the final name there; a
// deletion is 'D' with its keys, the directory and the name. Names are
// keyed made absolute and cleared of "." and "..", so that "inc/../a.htm"
// and "a.htm" meet; files by device and inode, so that a symlink meets its
// target. The turn does each step through its directory opened without
// following symlinks, and only to the temporary file the worker made, so
// nothing swapped in since can move it.
#include "platform/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/host.h"
#include "platform/place.h"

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
  char directory[JOURNAL_PATH_SIZE];         // the current directory at the start
  int descriptors[MAX_JOURNAL_DESCRIPTORS];  // of the unnamed outputs placed
  unsigned descriptorCount;
  unsigned reserved;  // unnamed outputs made, placed or not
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
  HostCloseJournalDescriptors();
  journal.reserved = 0;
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

// The whole name of a name in a directory; 0 when it does not fit.
static int JoinPlaced(const char* directoryPath, const char* name, char* path) {
  int length = std::snprintf(path, JOURNAL_PATH_SIZE, "%s/%s", directoryPath, name);
  return length > 0 && static_cast<size_t>(length) < JOURNAL_PATH_SIZE;
}

// The key of the name made of a directory and a name in it.
static uint64_t PlacedNameKey(const char* directoryPath, const char* name) {
  char path[JOURNAL_PATH_SIZE];
  return NameKey(JoinPlaced(directoryPath, name, path) ? path : name);
}

// Takes the descriptor of an unnamed output; -1 (the descriptor closed,
// the journal failed) when there is no room for it.
static int HoldDescriptor(int descriptor) {
  if (descriptor < 0) return -1;
  if (journal.descriptorCount == MAX_JOURNAL_DESCRIPTORS) {
    close(descriptor);
    journal.failed = true;
    return -1;
  }
  journal.descriptors[journal.descriptorCount++] = descriptor;
  return descriptor;
}

void HostJournalPlace(const char* directoryPath, const char* tempName, const char* finalName,
                      const char* givenPath, const struct stat* replaced, const struct stat* temp,
                      int descriptor) {
  int64_t held = HoldDescriptor(descriptor);
  Append(&PLACE, 1);
  AppendKey(PlacedNameKey(directoryPath, finalName));
  AppendKey(NameKey(givenPath));
  AppendKey(FileKey(replaced));
  AppendKey(FileKey(temp));
  AppendKey(static_cast<uint64_t>(temp->st_dev));
  AppendKey(static_cast<uint64_t>(temp->st_ino));
  AppendKey(static_cast<uint64_t>(held));
  AppendKey(replaced ? 1 : 0);
  AppendText(directoryPath);
  AppendText(tempName);
  AppendText(finalName);
}

void HostJournalDelete(const char* directoryPath, const char* name) {
  struct stat deleted;
  char path[JOURNAL_PATH_SIZE];
  bool known = JoinPlaced(directoryPath, name, path) && lstat(path, &deleted) == 0;
  Append(&DELETE, 1);
  AppendKey(PlacedNameKey(directoryPath, name));
  AppendKey(FileKey(known ? &deleted : nullptr));
  AppendText(directoryPath);
  AppendText(name);
}

void HostJournalNeedsOrder() { journal.needsOrder = true; }

// A journal that could not hold every step asks for order as well: what
// it missed could have been a look at a file another page writes.
bool HostJournalNeededOrder() { return journal.needsOrder || journal.failed; }

const char* HostJournalBytes(size_t* length) {
  *length = journal.used;
  return journal.bytes;
}

int HostJournalReserveDescriptor() {
  if (journal.reserved == MAX_JOURNAL_DESCRIPTORS) return 0;
  ++journal.reserved;
  return 1;
}

unsigned HostJournalDescriptors(const int** descriptors) {
  *descriptors = journal.descriptors;
  return journal.descriptorCount;
}

void HostCloseJournalDescriptors() {
  for (unsigned i = 0; i < journal.descriptorCount; ++i) close(journal.descriptors[i]);
  journal.descriptorCount = 0;
}

// Reading a journal: a cursor over its bytes, and one record at a time.
struct JournalReader {
  const char* next;
  const char* end;
};

struct JournalRecord {
  char kind;
  uint64_t keys[PLACE_KEYS];  // LOOK and DELETE use the first two
  unsigned keyCount;
  uint64_t device;           // PLACE: the temporary file's file system
  uint64_t inode;            // and its inode there
  int descriptor;            // PLACE: the unnamed temporary file, or -1
  bool replacing;            // PLACE: a file had the final name
  const char* descriptorAt;  // PLACE: where the descriptor is stored
  const char* directory;     // PLACE and DELETE: resolved
  const char* name;          // PLACE: the temporary file; DELETE: the file
  const char* finalName;     // PLACE: the name it takes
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

// The next record; 0 at the end (or at bytes that are no record).
static int NextRecord(JournalReader* reader, JournalRecord* record) {
  if (reader->next >= reader->end) return 0;
  record->kind = *reader->next++;
  if (record->kind != LOOK && record->kind != PLACE && record->kind != DELETE) return 0;
  record->keyCount = record->kind == PLACE ? PLACE_KEYS : 2;
  for (unsigned i = 0; i < record->keyCount; ++i) record->keys[i] = TakeKey(reader);
  record->device = record->kind == PLACE ? TakeKey(reader) : 0;
  record->inode = record->kind == PLACE ? TakeKey(reader) : 0;
  record->descriptorAt = reader->next;
  record->descriptor = record->kind == PLACE ? static_cast<int>(TakeKey(reader)) : -1;
  record->replacing = record->kind == PLACE && TakeKey(reader) != 0;
  record->directory = record->kind != LOOK ? TakeText(reader) : nullptr;
  record->name = record->kind != LOOK ? TakeText(reader) : nullptr;
  record->finalName = record->kind == PLACE ? TakeText(reader) : nullptr;
  return 1;
}

static void VisitKeys(const JournalRecord* record, JournalKeyVisitor visit, void* userData) {
  for (unsigned i = 0; i < record->keyCount; ++i) {
    if (record->keys[i] != 0) visit(record->keys[i], userData);
  }
}

void HostVisitJournalLooks(const char* bytes, size_t length, JournalKeyVisitor visit,
                           void* userData) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    if (record.kind == LOOK) VisitKeys(&record, visit, userData);
  }
}

void HostVisitJournalWrites(const char* bytes, size_t length, JournalKeyVisitor visit,
                            void* userData) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    if (record.kind != LOOK) VisitKeys(&record, visit, userData);
  }
}

static bool IsUnnamed(const JournalRecord* record) {
  return record->kind == PLACE && record->name[0] == '\0';
}

void HostAdoptJournalDescriptors(char* bytes, size_t length, const int* descriptors,
                                 unsigned count) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  unsigned next = 0;
  while (NextRecord(&reader, &record)) {
    if (!IsUnnamed(&record)) continue;
    int64_t adopted = next < count ? descriptors[next++] : -1;
    size_t at = static_cast<size_t>(record.descriptorAt - bytes);
    if (at + sizeof adopted <= length) std::memcpy(bytes + at, &adopted, sizeof adopted);
  }
}

// The directory of a placing or deletion, opened; for a placing from a
// named file, only if it still holds the very temporary file the worker
// made (an unnamed one is its descriptor). -1 (errno set) otherwise.
static int OpenRecordDirectory(const JournalRecord* record) {
  int directory = OpenPlaceDirectory(record->directory);
  if (directory < 0 || record->kind != PLACE || IsUnnamed(record)) return directory;
  struct stat temp;
  if (fstatat(directory, record->name, &temp, AT_SYMLINK_NOFOLLOW) == 0 &&
      static_cast<uint64_t>(temp.st_dev) == record->device &&
      static_cast<uint64_t>(temp.st_ino) == record->inode) {
    return directory;
  }
  close(directory);
  errno = ENOENT;
  return -1;
}

static void DiscardPlacing(const JournalRecord* record) {
  if (IsUnnamed(record)) return;
  int directory = OpenRecordDirectory(record);
  if (directory < 0) return;
  unlinkat(directory, record->name, 0);
  close(directory);
}

// Deletes the temporary files of what is left.
static void DiscardFrom(JournalReader* reader) {
  JournalRecord record;
  while (NextRecord(reader, &record)) {
    if (record.kind == PLACE) DiscardPlacing(&record);
  }
}

void HostDiscardJournal(const char* bytes, size_t length) {
  JournalReader reader = {bytes, bytes + length};
  DiscardFrom(&reader);
}

// Gives the placing's file its final name; 0 (errno set) on failure.
static int PlaceRecord(int directory, const JournalRecord* record) {
  if (IsUnnamed(record)) {
    return PlaceUnnamedFile(directory, record->descriptor, record->finalName, record->replacing);
  }
  return renameat(directory, record->name, directory, record->finalName) == 0;
}

int HostCommitJournal(const char* bytes, size_t length) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    if (record.kind == LOOK) continue;
    int directory = OpenRecordDirectory(&record);
    bool failed = record.kind == PLACE && (directory < 0 || !PlaceRecord(directory, &record));
    int reason = errno;
    if (record.kind == DELETE && directory >= 0) unlinkat(directory, record.name, 0);
    if (failed && directory >= 0 && !IsUnnamed(&record)) unlinkat(directory, record.name, 0);
    if (directory >= 0) close(directory);
    if (failed) {
      DiscardFrom(&reader);
      errno = reason;
      return 0;
    }
  }
  return 1;
}

// The file systems of the journals' placings, each with one file on it.
struct SyncTarget {
  uint64_t device;
  const char* directory;
};
constexpr unsigned MAX_SYNC_TARGETS = 16;

// 0 when there are more file systems than targets.
static int AddSyncTargets(const char* bytes, size_t length, SyncTarget* targets, unsigned* count) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    if (record.kind != PLACE) continue;
    unsigned i = 0;
    while (i < *count && targets[i].device != record.device) ++i;
    if (i < *count) continue;
    if (*count == MAX_SYNC_TARGETS) return 0;
    targets[(*count)++] = {record.device, record.directory};
  }
  return 1;
}

int HostSyncJournals(const char* const* journals, const size_t* lengths, unsigned count) {
  SyncTarget targets[MAX_SYNC_TARGETS];
  unsigned targetCount = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (!AddSyncTargets(journals[i], lengths[i], targets, &targetCount)) {
      sync();
      return 1;
    }
  }
  for (unsigned i = 0; i < targetCount; ++i) {
    int fd = OpenPlaceDirectory(targets[i].directory);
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
