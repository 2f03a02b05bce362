// An entry: a byte saying whether the name reached a file and one whether
// that is a regular file, the file's device, inode, size, modification and
// change times, the name's and the file's keys, then the absolute name and
// its terminator. A name seen again at the same stamp is kept once; seen
// at another stamp it is kept again, so that a file that changed while the
// page was built never matches the record.
#include "driver/record.h"

#include <cstring>

#include "platform/access.h"
#include "platform/hash.h"
#include "support/suballoc.h"

constexpr size_t ENTRY_FIXED = RECORD_ENTRY_MINIMUM - 1;

static void NoteAccess(const HostAccess* access, void* data);

void InitializePageRecord(PageRecord* record) {
  std::memset(record, 0, sizeof *record);
  record->result = PageResult::NOT_BUILT;
}

void ClearPageRecord(PageRecord* record) {
  record->used = 0;
  EmptyKeySet(&record->seen);
  record->incomplete = false;
  record->recording = false;
  record->settings = 0;
  record->result = PageResult::NOT_BUILT;
  record->placed = false;
  record->precious = false;
  record->logged = false;
}

void StartPageRecord(PageRecord* record, uint64_t settings, bool keyed) {
  ClearPageRecord(record);
  record->recording = true;
  record->settings = settings;
  record->observer = {NoteAccess, record, keyed};
  HostObserveAccesses(&record->observer);
}

void StopPageRecord(PageRecord* record) {
  if (!record->recording) return;
  record->recording = false;
  HostObserveAccesses(nullptr);
}

void FreePageRecord(PageRecord* record) {
  StopPageRecord(record);
  if (record->entries != nullptr) FreeMemory(record->entries, "wox");
  FreeKeySet(&record->seen);
  InitializePageRecord(record);
}

static int Reserve(PageRecord* record, size_t count) {
  if (record->used + count <= record->size) return 1;
  size_t size = record->size ? record->size : 4096;
  while (size < record->used + count) size *= 2;
  auto* grown = static_cast<char*>(ResizeMemory(record->entries, size, "wox"));
  if (grown == nullptr) return 0;
  record->entries = grown;
  record->size = size;
  return 1;
}

// Whether the entry is new; it is then remembered. A set that cannot grow
// lets repeats in, which costs only bytes.
static bool FirstSeen(PageRecord* record, const char* entry, size_t length) {
  uint64_t key = KeyOf(HashBytes(FNV_OFFSET, entry, length));
  if (HasKey(&record->seen, key)) return false;
  AddKey(&record->seen, key);
  return true;
}

static void PutWord(char** at, uint64_t word) {
  std::memcpy(*at, &word, sizeof word);
  *at += sizeof word;
}

static uint64_t TakeWord(const char** at) {
  uint64_t word;
  std::memcpy(&word, *at, sizeof word);
  *at += sizeof word;
  return word;
}

static void AddEntry(PageRecord* record, const HostAccess* access) {
  size_t pathLength = std::strlen(access->path) + 1;
  if (!Reserve(record, ENTRY_FIXED + pathLength)) {
    record->incomplete = true;
    return;
  }
  char* start = record->entries + record->used;
  char* at = start;
  *at++ = access->found ? 1 : 0;
  *at++ = access->found && access->stamp.regular ? 1 : 0;
  const HostFileStamp& stamp = access->stamp;
  PutWord(&at, access->found ? stamp.device : 0);
  PutWord(&at, access->found ? stamp.inode : 0);
  PutWord(&at, access->found ? stamp.size : 0);
  PutWord(&at, access->found ? static_cast<uint64_t>(stamp.modified) : 0);
  PutWord(&at, access->found ? static_cast<uint64_t>(stamp.changed) : 0);
  PutWord(&at, access->nameKey);
  PutWord(&at, access->fileKey);
  std::memcpy(at, access->path, pathLength);
  size_t length = ENTRY_FIXED + pathLength;
  if (FirstSeen(record, start, length)) record->used += length;
}

static void NoteAccess(const HostAccess* access, void* data) {
  auto* record = static_cast<PageRecord*>(data);
  if (access->path == nullptr) {
    record->incomplete = true;
    return;
  }
  AddEntry(record, access);
}

void NoteRecordAccess(PageRecord* record, const char* path, const HostFileStamp* stamp) {
  HostAccess access = {};
  access.path = path;
  access.found = stamp != nullptr;
  if (stamp != nullptr) access.stamp = *stamp;
  NoteAccess(&access, record);
}

void AddRecordEntries(PageRecord* record, const char* entries, size_t length) {
  // No entries may come with no buffer (a default file that read nothing).
  if (length == 0) return;
  if (!Reserve(record, length)) {
    record->incomplete = true;
    return;
  }
  std::memcpy(record->entries + record->used, entries, length);
  record->used += length;
}

int NextRecordEntry(const char** cursor, const char* end, RecordEntry* entry) {
  const char* at = *cursor;
  if (end - at < static_cast<long>(ENTRY_FIXED) + 1) return 0;
  entry->found = at[0] != 0;
  entry->stamp.regular = at[1] != 0;
  at += 2;
  entry->stamp.device = TakeWord(&at);
  entry->stamp.inode = TakeWord(&at);
  entry->stamp.size = TakeWord(&at);
  entry->stamp.modified = static_cast<int64_t>(TakeWord(&at));
  entry->stamp.changed = static_cast<int64_t>(TakeWord(&at));
  entry->nameKey = TakeWord(&at);
  entry->fileKey = TakeWord(&at);
  const auto* nul = static_cast<const char*>(std::memchr(at, '\0', end - at));
  if (nul == nullptr) return 0;
  entry->path = at;
  *cursor = nul + 1;
  return 1;
}
