// The build log: for each output, the record of its last build, kept in
// one small file in the directory the run builds from (BUILD_LOG_NAME).
// The up-to-date check reads it; a page's turn appends to it. Owns the
// index of its entries by output name, the file open to read them back,
// and the entries this run appended.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/checkedstamps.h"
#include "platform/logfile.h"

struct PageRecord;

constexpr const char* BUILD_LOG_NAME = ".wox_log";
constexpr const char* BUILD_LOG_HEADER = "# wox build log 1\n";

struct BuildLogSlot;

struct BuildLog {
  HostLogFile file;
  bool open;             // the file's place is known
  bool trusted;          // its bytes are of this version (else nothing is taken from them)
  bool prepared;         // its file was made, or found, by this run
  bool appendOnly;       // not read, or not all in memory: only appended to, never rewritten
  size_t uncheckedFrom;  // opened unchecked: its size then; else SIZE_MAX
  size_t readLength;     // the file's whole lines as read; offsets past them
  char* text;            // are in the lines this run appended
  size_t length;
  size_t capacity;
  BuildLogSlot* slots;    // by output name: where its last whole entry is
  uint32_t slotCount;     // a power of two
  uint32_t occupied;      // slots taken, forgotten outputs among them
  uint32_t live;          // outputs with an entry
  uint32_t entries;       // entries read or appended, the replaced ones counted
  CheckedStamps checked;  // what the checks of the entries looked at
};

void InitializeBuildLog(BuildLog* log);
// Reads the log of the directory (none: the current one). A log that is
// missing, cut short or of another version gives no entries for what it
// lacks; 0 only when memory ran out.
int OpenBuildLog(BuildLog* log, const char* directory);
// Opens the log of the directory (none: the current one) only to append
// to it, without reading it: a run that checks no page against it (the
// watch's builds of the pages it chose). 1, or 0 when the name cannot be
// made.
int OpenBuildLogToAppend(BuildLog* log, const char* directory);
// Opens the log for a run that checks no page against it (-NODEPEND, one
// page): only to append, while the file is of this version, so that a
// driver running wox once per page does not read it whole each time. The
// run whose appends carry it past a power of two (from 4 MiB on) reads it
// at its end and compacts it as a reading run would, so that appends
// alone do not let it grow without end. As OpenBuildLog, 0 only when
// memory ran out.
int OpenBuildLogUnchecked(BuildLog* log, const char* directory);
// Rewrites the file without replaced entries when they are most of it,
// and frees the log.
void CloseBuildLog(BuildLog* log);
// Frees the log and leaves its file as it is (a reader that builds
// nothing).
void ReleaseBuildLog(BuildLog* log);

// A line of a live entry as a reader of the whole log sees it: the output
// first (its stamp when it was built; none when its build failed), then
// the source, and each name the build read or found missing.
enum class LoggedName : uint8_t { OUTPUT, SOURCE, READ, MISSING };
struct LoggedLine {
  LoggedName kind;
  const char* name;  // absolute, as the build named it
  bool built;        // OUTPUT: the last build placed it
  bool regular;      // READ: the name reached a regular file
  uint64_t device;   // OUTPUT: the stamp it was placed with
  uint64_t inode;
  uint64_t size;
  int64_t modified;
};
using BuildLogVisitor = void (*)(const LoggedLine* line, void* data);
// Visits the lines of every live entry, an entry's lines together; 0 when
// an entry could not be read back.
int VisitBuildLog(const BuildLog* log, BuildLogVisitor visit, void* data);
// Visits the lines of the whole entries in bytes of a log's file (what a
// run appended, read back by the one that waited for it).
void VisitBuildLogText(const char* bytes, size_t length, BuildLogVisitor visit, void* data);

// What the log says of the output's last build, checked against the disk
// now (each look goes through the host, and so into the page's record):
// 1 current (built from the same source with the same settings, without
// failing, and every file it read and every name it found missing, the
// output too, still as they were), 0 to be built again, -1 no entry.
int CheckBuildLog(BuildLog* log, const char* outputName, const char* sourceName, uint64_t settings);

// The log's text for a finished build, in tracked memory the caller frees;
// 0 when memory ran out, a name is too long or the record is incomplete.
int FormatBuildEntry(const PageRecord* record, const char* outputName, const char* sourceName,
                     char** text, size_t* length);
// Makes the log's file before the run's first page, so that the pages of
// a parallel run find the disk as a sequential one does; once.
void PrepareBuildLog(BuildLog* log);
// Adds an entry so formatted to the file and to the log in memory; 0 when
// the file could not take it.
int AppendBuildEntry(BuildLog* log, const char* text, size_t length);
// The same for several entries at once, in one write to the file (the
// turns of a parallel run's group): 0 when the file could not take them,
// and then none of them is in memory.
int AppendBuildEntries(BuildLog* log, const char* const* texts, const size_t* lengths,
                       unsigned count);
// 1 when the log holds an entry for the output (its absolute name).
bool HasBuildEntry(const BuildLog* log, const char* outputName);
// Drops the output's entry, in the file and in memory, with no memory to
// spare (a page built whose record could not be had): the next run
// decides by the times, as with no log. 0 when the file could not take it.
int ForgetBuildEntry(BuildLog* log, const char* outputName);
