// The record of one page build: the settings it started from, every name
// the host reached for it (the file's stamp) or found missing, the page it
// placed and how it ended. Filled through the host's access observer while
// the job runs; the build log keeps it, and a parallel run sends it to the
// page's turn. Owns its entries (tracked memory).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/keyset.h"
#include "platform/access.h"
#include "platform/host.h"

enum class PageResult : int8_t { NOT_BUILT = -1, FAILED = 0, BUILT = 1 };

struct PageRecord {
  char* entries;  // one after another, see record.cpp
  size_t used;
  size_t size;
  KeySet seen;      // hashes of the entries, against repeats
  bool incomplete;  // an access was lost (memory, a name too long): never trusted
  bool recording;
  HostAccessObserver observer;  // installed while recording: this record
  uint64_t settings;            // what shapes the page, as it started (HashOutputSettings)
  PageResult result;
  bool placed;    // an output file was put in place (or will be, in its turn)
  bool precious;  // a failed page's partial text took its place (PRECIOUS)
  bool logged;    // its entry went into the build log as the page was placed
  HostFileStamp output;
};

// The fewest bytes an entry takes (its name empty).
constexpr size_t RECORD_ENTRY_MINIMUM = 2 + 7 * sizeof(uint64_t) + 1;

// One access as read back.
struct RecordEntry {
  const char* path;  // absolute
  bool found;
  HostFileStamp stamp;
  uint64_t nameKey;
  uint64_t fileKey;
};

void InitializePageRecord(PageRecord* record);
// Empties the record and installs it as the host's observer until it is
// stopped; keyed: keys are taken for a parallel run's check.
void StartPageRecord(PageRecord* record, uint64_t settings, bool keyed);
// Empties the record without starting it: the record of a page not built.
void ClearPageRecord(PageRecord* record);
void StopPageRecord(PageRecord* record);
void FreePageRecord(PageRecord* record);

// Notes an access as the observer does: an absolute name and the stamp of
// the file it reached (none: nothing).
void NoteRecordAccess(PageRecord* record, const char* path, const HostFileStamp* stamp);

// Adds what another record holds (the default file's, to every page).
void AddRecordEntries(PageRecord* record, const char* entries, size_t length);

// Reads the entries of bytes as a record holds them, one at a time: 1 and
// the entry, 0 at the end or at bytes that are no entry.
int NextRecordEntry(const char** cursor, const char* end, RecordEntry* entry);
