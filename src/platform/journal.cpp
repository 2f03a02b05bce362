// The journal: records in one growing block. A keeping is 'K' with the
// same keys, the kept file's device, inode and size and the time it is to
// get, its directory and its name. A placing is 'P' with the
// keys it writes, the device and inode of its temporary file, its
// descriptor when it is unnamed (else -1) and whether it replaces a file,
// then its directory (resolved), the temporary name ("" when unnamed) and
// the final name there. Names are keyed as the access observer keys the
// looks (platform/access.h): the resolved directory and the name; files by
// device and inode, so that a symlink meets its target. The turn does each step through its
// directory opened without following symlinks, and only to the temporary file the worker made, so
// nothing swapped in since can move it.
#include "platform/journal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/access.h"
#include "platform/cwd.h"
#include "platform/host.h"
#include "platform/place.h"

constexpr size_t JOURNAL_PATH_SIZE = 4096;
constexpr char PLACE = 'P';
constexpr char KEEP = 'K';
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

static uint64_t NameKey(const char* hostPath) { return HostNameKey(journal.directory, hostPath); }

static uint64_t FileKey(const struct stat* info) {
  if (!info) return 0;
  return HostFileKey(static_cast<uint64_t>(info->st_dev), static_cast<uint64_t>(info->st_ino));
}

int HostStartJournal() {
  HostCloseJournalDescriptors();
  journal.reserved = 0;
  journal.used = 0;
  journal.failed = false;
  journal.needsOrder = false;
  if (!CopyCurrentDirectory(journal.directory, sizeof journal.directory)) return 0;
  journal.active = true;
  return 1;
}

void HostStopJournal() { journal.active = false; }

bool HostJournalActive() { return journal.active; }

// The key of the name made of a directory and a name in it.
static uint64_t PlacedNameKey(const char* directoryPath, const char* name) {
  return HostNameKey(directoryPath, name);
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

void HostJournalKeep(const char* directoryPath, const char* finalName, const char* givenPath,
                     const struct stat* target, const struct timespec* modified) {
  Append(&KEEP, 1);
  AppendKey(PlacedNameKey(directoryPath, finalName));
  AppendKey(NameKey(givenPath));
  AppendKey(FileKey(target));
  AppendKey(0);
  AppendKey(static_cast<uint64_t>(target->st_dev));
  AppendKey(static_cast<uint64_t>(target->st_ino));
  AppendKey(static_cast<uint64_t>(target->st_size));
  AppendKey(static_cast<uint64_t>(modified->tv_sec));
  AppendKey(static_cast<uint64_t>(modified->tv_nsec));
  AppendText(directoryPath);
  AppendText(finalName);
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
  bool keep;      // a keeping: the file in place gets a time, nothing is placed
  uint64_t size;  // a keeping's file's size, and the time it is to get
  struct timespec modified;
  uint64_t keys[PLACE_KEYS];
  uint64_t device;           // the temporary file's file system
  uint64_t inode;            // and its inode there
  int descriptor;            // the unnamed temporary file, or -1
  bool replacing;            // a file had the final name
  const char* descriptorAt;  // where the descriptor is stored
  const char* directory;     // resolved
  const char* name;          // the temporary file
  const char* finalName;     // the name it takes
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

static void TakeKeeping(JournalReader* reader, JournalRecord* record) {
  record->keep = true;
  for (uint64_t& key : record->keys) key = TakeKey(reader);
  record->device = TakeKey(reader);
  record->inode = TakeKey(reader);
  record->size = TakeKey(reader);
  record->modified.tv_sec = static_cast<time_t>(TakeKey(reader));
  record->modified.tv_nsec = static_cast<long>(TakeKey(reader));
  record->descriptorAt = nullptr;
  record->descriptor = -1;
  record->replacing = true;
  record->directory = TakeText(reader);
  record->name = "";
  record->finalName = TakeText(reader);
}

// The next record; 0 at the end (or at bytes that are no record).
static int NextRecord(JournalReader* reader, JournalRecord* record) {
  if (reader->next >= reader->end) return 0;
  char kind = *reader->next++;
  if (kind == KEEP) {
    TakeKeeping(reader, record);
    return 1;
  }
  if (kind != PLACE) return 0;
  record->keep = false;
  for (uint64_t& key : record->keys) key = TakeKey(reader);
  record->device = TakeKey(reader);
  record->inode = TakeKey(reader);
  record->descriptorAt = reader->next;
  record->descriptor = static_cast<int>(TakeKey(reader));
  record->replacing = TakeKey(reader) != 0;
  record->directory = TakeText(reader);
  record->name = TakeText(reader);
  record->finalName = TakeText(reader);
  return 1;
}

static void VisitKeys(const JournalRecord* record, JournalKeyVisitor visit, void* userData) {
  for (uint64_t key : record->keys) {
    if (key != 0) visit(key, userData);
  }
}

void HostVisitJournalWrites(const char* bytes, size_t length, JournalKeyVisitor visit,
                            void* userData) {
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    VisitKeys(&record, visit, userData);
  }
}

static bool IsUnnamed(const JournalRecord* record) {
  return !record->keep && record->name[0] == '\0';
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

// The directory of a placing, opened; for a placing from a
// named file, only if it still holds the very temporary file the worker
// made (an unnamed one is its descriptor). -1 (errno set) otherwise.
static int OpenRecordDirectory(const JournalRecord* record) {
  int directory = OpenPlaceDirectory(record->directory);
  if (directory < 0 || IsUnnamed(record) || record->keep) return directory;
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
  if (record->keep || IsUnnamed(record)) return;
  int directory = OpenRecordDirectory(record);
  if (directory < 0) return;
  unlinkat(directory, record->name, 0);
  close(directory);
}

// Deletes the temporary files of what is left.
static void DiscardFrom(JournalReader* reader) {
  JournalRecord record;
  while (NextRecord(reader, &record)) {
    DiscardPlacing(&record);
  }
}

void HostDiscardJournal(const char* bytes, size_t length) {
  JournalReader reader = {bytes, bytes + length};
  DiscardFrom(&reader);
}

// Gives the kept file its new time, if it is still the file that was
// compared; 0 (errno set) when not: the page is then built in its turn.
static int KeepRecord(int directory, const JournalRecord* record) {
  int target = openat(directory, record->finalName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (target < 0) return 0;
  struct stat info;
  struct timespec times[2] = {{0, UTIME_OMIT}, record->modified};
  bool same = fstat(target, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1 &&
              static_cast<uint64_t>(info.st_dev) == record->device &&
              static_cast<uint64_t>(info.st_ino) == record->inode &&
              static_cast<uint64_t>(info.st_size) == record->size;
  bool kept = same && futimens(target, times) == 0;
  int reason = same ? errno : ESTALE;
  close(target);
  errno = reason;
  return kept;
}

// Gives the placing's file its final name; 0 (errno set) on failure.
static int PlaceRecord(int directory, const JournalRecord* record) {
  if (record->keep) return KeepRecord(directory, record);
  if (IsUnnamed(record)) {
    return PlaceUnnamedFile(directory, record->descriptor, record->finalName, record->replacing);
  }
  return renameat(directory, record->name, directory, record->finalName) == 0;
}

int HostCommitJournal(const char* bytes, size_t length) {
  HostNoteFileChange();
  JournalReader reader = {bytes, bytes + length};
  JournalRecord record;
  while (NextRecord(&reader, &record)) {
    int directory = OpenRecordDirectory(&record);
    bool failed = directory < 0 || !PlaceRecord(directory, &record);
    int reason = errno;
    if (failed && directory >= 0 && !IsUnnamed(&record) && !record.keep) {
      unlinkat(directory, record.name, 0);
    }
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
