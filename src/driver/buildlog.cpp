// The log is text, one line per fact, names last on their line with "\"
// and line ends escaped ("\\", "\n"):
//
//   # wox build log 1
//   page SETTINGS RESULT DEVICE INODE SIZE MODIFIED OUTPUT
//   source SOURCE
//   read REGULAR DEVICE INODE SIZE MODIFIED CHANGED NAME
//   missing NAME
//   end
//   forget OUTPUT
//
// SETTINGS is the hash of what shapes the page, in hex; RESULT 1 for a
// page built, 0 for one that failed; the output's stamp follows (its
// change time moves when it is renamed into place, so it is not kept);
// times are nanoseconds. An entry counts only
// with its "end": a run stopped while appending leaves a part that is
// passed over. Entries are appended as builds end, so the last whole one
// of an output holds; the replaced ones are dropped when they make most
// of the file. A "forget" line drops the output's entry before it, for a
// page built whose record could not be had. Every name is absolute as the page's directory made it,
// not resolved: the check looks each one up as the build did.
#include "driver/buildlog.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/record.h"
#include "platform/hash.h"
#include "platform/host.h"
#include "support/strings.h"
#include "support/suballoc.h"

constexpr size_t LOG_NAME_SIZE = 4096;
constexpr size_t LOG_LINE_SIZE = LOG_NAME_SIZE * 2 + 160;
// A rewrite is worth it when the file is this large and holds more
// replaced entries than live ones.
constexpr size_t COMPACT_BYTES = 64 * 1024;

struct BuildLogSlot {
  uint64_t hash;  // of the output's name; 0: free
  size_t offset;  // of its entry's first line: in the file below readLength, else appended
  size_t length;  // of the whole entry, its "end" line included
};

void InitializeBuildLog(BuildLog* log) {
  std::memset(log, 0, sizeof *log);
  log->uncheckedFrom = SIZE_MAX;
}

// ---- Names on lines

static size_t EscapeName(const char* name, char* out, size_t size) {
  size_t used = 0;
  for (const char* p = name; *p; ++p) {
    bool escaped = *p == '\\' || *p == '\n';
    if (used + 3 >= size) return 0;
    if (escaped) out[used++] = '\\';
    out[used++] = *p == '\n' ? 'n' : *p;
  }
  out[used] = '\0';
  return used;
}

// The name from its escaped form up to the line's end; 0 when too long.
static int UnescapeName(const char* from, const char* end, char* name) {
  size_t used = 0;
  for (const char* p = from; p < end; ++p) {
    if (used + 1 >= LOG_NAME_SIZE) return 0;
    char c = *p;
    if (c == '\\' && p + 1 < end) {
      ++p;
      c = *p == 'n' ? '\n' : *p;
    }
    name[used++] = c;
  }
  name[used] = '\0';
  return 1;
}

// Outputs are indexed by the hash of their names as the log writes them
// (escaped), so that indexing a log copies no name.
static uint64_t EscapedHash(const char* escaped, size_t length) {
  uint64_t hash = HashBytes(FNV_OFFSET, escaped, length);
  return hash ? hash : 1;
}

static uint64_t NameHash(const char* name) {
  char escaped[LOG_NAME_SIZE * 2];
  size_t length = EscapeName(name, escaped, sizeof escaped);
  return EscapedHash(escaped, length);
}

// ---- The index

static uint32_t SlotOf(const BuildLogSlot* slots, uint32_t count, uint64_t hash) {
  uint32_t mask = count - 1;
  uint32_t slot = static_cast<uint32_t>(hash ^ (hash >> 32)) & mask;
  while (slots[slot].hash != 0 && slots[slot].hash != hash) slot = (slot + 1) & mask;
  return slot;
}

// The table starts small: a run that builds one page in a fresh directory
// would otherwise zero (and fault in) 24 KB for its one entry.
static constexpr uint32_t FIRST_SLOT_COUNT = 64;

static int GrowSlots(BuildLog* log) {
  uint32_t count = log->slotCount ? log->slotCount * 2 : FIRST_SLOT_COUNT;
  auto* slots = static_cast<BuildLogSlot*>(AllocMemory(count * sizeof(BuildLogSlot), "wox"));
  if (slots == nullptr) return 0;
  std::memset(slots, 0, count * sizeof(BuildLogSlot));
  for (uint32_t i = 0; i < log->slotCount; ++i) {
    if (log->slots[i].hash != 0) slots[SlotOf(slots, count, log->slots[i].hash)] = log->slots[i];
  }
  if (log->slots != nullptr) FreeMemory(log->slots, "wox");
  log->slots = slots;
  log->slotCount = count;
  return 1;
}

// Two names of one hash share a slot: the later entry holds it, and the
// check, which compares the name, finds no entry for the other.
// A forgotten output keeps its slot with no entry (length 0), so that the
// chains of the others stay whole.
static int IndexEntry(BuildLog* log, uint64_t hash, size_t offset, size_t length) {
  if ((log->occupied + 1) * 2 > log->slotCount && !GrowSlots(log)) return 0;
  BuildLogSlot* slot = &log->slots[SlotOf(log->slots, log->slotCount, hash)];
  if (slot->hash == 0) ++log->occupied;
  if (slot->length == 0 && length > 0) ++log->live;
  if (slot->hash != 0 && slot->length > 0 && length == 0) --log->live;
  *slot = {hash, offset, length};
  if (length > 0) ++log->entries;
  return 1;
}

// ---- Lines

struct LogLine {
  const char* start;
  const char* end;  // at its '\n' (or the text's end)
};

// Lines of bytes in memory, one after another.
struct LineCursor {
  const char* at;
  const char* end;
};

static bool NextLine(LineCursor* cursor, LogLine* line) {
  if (cursor->at >= cursor->end) return false;
  line->start = cursor->at;
  const auto* newline =
      static_cast<const char*>(std::memchr(line->start, '\n', cursor->end - line->start));
  line->end = newline ? newline : cursor->end;
  cursor->at = newline ? newline + 1 : cursor->end;
  return true;
}

static bool StartsWith(const LogLine& line, const char* word) {
  size_t length = std::strlen(word);
  return static_cast<size_t>(line.end - line.start) >= length &&
         std::memcmp(line.start, word, length) == 0;
}

// The numbers after the line's word and the name behind them; 0 when the
// line is not of that form.
static int ParseFields(const LogLine& line, size_t skip, unsigned count, uint64_t* numbers,
                       char* name, bool hexFirst) {
  char copy[LOG_LINE_SIZE];
  size_t length = static_cast<size_t>(line.end - line.start);
  if (length >= sizeof copy) return 0;
  std::memcpy(copy, line.start, length);
  copy[length] = '\0';
  char* at = copy + skip;
  for (unsigned i = 0; i < count; ++i) {
    char* after;
    numbers[i] = std::strtoull(at, &after, i == 0 && hexFirst ? 16 : 10);
    if (after == at || *after != ' ') return 0;
    at = after + 1;
  }
  return UnescapeName(line.start + (at - copy), line.end, name);
}

static bool IsEndLine(const LogLine& line) {
  return line.end - line.start == 3 && std::memcmp(line.start, "end", 3) == 0;
}

// The hash of a line's name, as written, past the line's word and that
// many numbers; 0 when the line has fewer fields. The numbers are not read
// here: every run indexes the whole log, and the check reads those of the
// one entry it needs in full.
static uint64_t LineNameHash(const LogLine& line, size_t skip, unsigned numbers) {
  const char* at = line.start + skip;
  for (unsigned field = 0; field < numbers; ++field) {
    const auto* space = static_cast<const char*>(std::memchr(at, ' ', line.end - at));
    if (space == nullptr || space == at) return 0;
    at = space + 1;
  }
  return at <= line.end ? EscapedHash(at, static_cast<size_t>(line.end - at)) : 0;
}

// Indexes the whole entries of bytes that stand at the offset of the log.
static int IndexText(BuildLog* log, const char* bytes, size_t length, size_t offset) {
  LineCursor cursor = {bytes, bytes + length};
  const char* entryStart = nullptr;
  uint64_t output = 0;
  LogLine line;
  while (NextLine(&cursor, &line)) {
    // By the first letter: the log has ten lines for each entry.
    char first = line.start < line.end ? *line.start : '\0';
    if (first == 'r' || first == 'm' || first == 's') {
      if (!StartsWith(line, "read ") && !StartsWith(line, "missing ") &&
          !StartsWith(line, "source ")) {
        entryStart = nullptr;
      }
    } else if (first == 'p' && StartsWith(line, "page ")) {
      output = LineNameHash(line, 5, 6);
      entryStart = output != 0 ? line.start : nullptr;
    } else if (IsEndLine(line)) {
      if (entryStart != nullptr &&
          !IndexEntry(log, output, offset + static_cast<size_t>(entryStart - bytes),
                      static_cast<size_t>(cursor.at - entryStart))) {
        return 0;
      }
      entryStart = nullptr;
    } else if (StartsWith(line, "forget ")) {
      uint64_t forgotten = LineNameHash(line, 7, 0);
      if (forgotten != 0 && !IndexEntry(log, forgotten, 0, 0)) return 0;
      entryStart = nullptr;
    } else {
      entryStart = nullptr;
    }
  }
  return 1;
}

static int Reserve(BuildLog* log, size_t count) {
  if (log->length + count + 1 <= log->capacity) return 1;
  size_t capacity = log->capacity ? log->capacity : 65536;
  while (capacity < log->length + count + 1) capacity *= 2;
  auto* text = static_cast<char*>(ResizeMemory(log->text, capacity, "wox"));
  if (text == nullptr) return 0;
  log->text = text;
  log->capacity = capacity;
  return 1;
}

// The log's file by its absolute name; false when it cannot be made.
static bool PlaceLog(BuildLog* log, const char* directory) {
  char path[LOG_NAME_SIZE];
  int length = std::snprintf(path, sizeof path, "%s%s", directory ? directory : "", BUILD_LOG_NAME);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof path ||
      !HostAbsolutePath(path, path, sizeof path)) {
    return false;
  }
  HostInitializeLogFile(&log->file, path);
  log->open = true;
  return true;
}

int OpenBuildLogToAppend(BuildLog* log, const char* directory) {
  if (!PlaceLog(log, directory)) return 0;
  // The watch read it whole just before: it is of this version, or empty.
  log->trusted = true;
  log->appendOnly = true;
  return 1;
}

// A run that checks nothing only appends to the log, whatever its size;
// the one whose entries carry it past a power of two from this size on
// (a few thousand pages' entries) reads it at its end, so that it is
// compacted as a reading run would, and cannot grow without end. Each
// size is met by one run only, so a build tool that runs wox once per page
// pays for reading the log about once for each time it doubles.
constexpr size_t COMPACT_CHECK_BYTES = 4 * 1024 * 1024;

static bool CrossesCompactCheck(size_t from, size_t to) {
  for (size_t bound = COMPACT_CHECK_BYTES; bound <= to && bound != 0; bound *= 2) {
    if (from < bound) return true;
  }
  return false;
}

// The log is indexed a piece at a time, each piece cut after the last
// entry it ends, so that a large log is never held whole: a piece grows
// only for an entry longer than it.
constexpr size_t INDEX_PIECE = 1024 * 1024;

// Where the last "end" line of the bytes ends; 0 when none does.
static size_t LastEntryEnd(const char* bytes, size_t length) {
  static constexpr char END[] = "end\n";
  constexpr size_t END_LENGTH = sizeof END - 1;
  for (size_t at = length; at >= END_LENGTH; --at) {
    if (bytes[at - 1] == '\n' && std::memcmp(bytes + at - END_LENGTH, END, END_LENGTH) == 0 &&
        (at == END_LENGTH || bytes[at - END_LENGTH - 1] == '\n')) {
      return at;
    }
  }
  return 0;
}

// The log's file has no memory to be read: it goes, and the next run
// decides by the times (else it would stand with entries this run cannot
// bring up to date).
static int DropUnreadLog(BuildLog* log, char* piece) {
  if (piece != nullptr) FreeMemory(piece, "wox");
  HostEndLogRead(&log->file);
  if (HostRemoveLogFile(&log->file)) log->trusted = true;
  return 1;
}

// Indexes the file's bytes up to size, a piece at a time; 0 when memory
// ran out for the index.
static int IndexFile(BuildLog* log, size_t size) {
  size_t capacity = size < INDEX_PIECE ? size : INDEX_PIECE;
  auto* piece = static_cast<char*>(AllocMemory(capacity, "wox"));
  if (piece == nullptr) return DropUnreadLog(log, nullptr);
  size_t headerLength = std::strlen(BUILD_LOG_HEADER);
  size_t base = 0;  // the file's offset of piece[0]
  size_t kept = 0;  // bytes in the piece
  while (base + kept < size) {
    if (kept == capacity) {
      auto* grown = static_cast<char*>(ResizeMemory(piece, capacity * 2, "wox"));
      if (grown == nullptr) return DropUnreadLog(log, piece);
      piece = grown;
      capacity *= 2;
    }
    size_t want = capacity - kept < size - base - kept ? capacity - kept : size - base - kept;
    if (!HostReadLogBytes(&log->file, base + kept, piece + kept, want)) {
      // What was not read is not in the index: the file must never be
      // rewritten from it.
      log->appendOnly = true;
      break;
    }
    kept += want;
    if (base == 0 && !log->trusted) {
      log->trusted =
          kept >= headerLength && std::memcmp(piece, BUILD_LOG_HEADER, headerLength) == 0;
      if (!log->trusted) break;
    }
    bool last = base + kept == size;
    size_t cut = LastEntryEnd(piece, kept);
    // A last line cut short is no line: what is appended starts afresh.
    if (last) {
      cut = kept;
      while (cut > 0 && piece[cut - 1] != '\n') --cut;
    }
    if (cut == 0 && !last) continue;
    if (!IndexText(log, piece, cut, base)) {
      FreeMemory(piece, "wox");
      HostEndLogRead(&log->file);
      return 0;
    }
    log->readLength = base + cut;
    if (last) break;
    std::memmove(piece, piece + cut, kept - cut);
    base += cut;
    kept -= cut;
  }
  FreeMemory(piece, "wox");
  HostEndLogRead(&log->file);
  return 1;
}

// Opens the log's file to read; an empty one (or none) is a log this run
// starts. With appendWhileSmall, a small log of this version is only
// appended to, never read. 0 only when memory ran out.
static int ReadPlacedLog(BuildLog* log, bool appendOnly) {
  size_t size;
  if (!HostOpenLogToRead(&log->file, &size)) return 1;
  size_t headerLength = std::strlen(BUILD_LOG_HEADER);
  char head[64];
  bool unread = size == 0 || (appendOnly && size >= headerLength &&
                              HostReadLogBytes(&log->file, 0, head, headerLength) &&
                              std::memcmp(head, BUILD_LOG_HEADER, headerLength) == 0);
  if (unread) {
    // No log yet, an empty one, or one only appended to.
    log->trusted = true;
    log->appendOnly = size > 0;
    log->uncheckedFrom = appendOnly ? size : SIZE_MAX;
    HostEndLogRead(&log->file);
    return 1;
  }
  // Only the index is kept; an entry is read back from the file when the
  // check needs it, so that the workers a parallel run forks share no
  // copy of the whole log.
  return IndexFile(log, size);
}

static int ReadBuildLog(BuildLog* log, const char* directory, bool appendOnly) {
  if (!PlaceLog(log, directory)) return 1;
  return ReadPlacedLog(log, appendOnly);
}

int OpenBuildLog(BuildLog* log, const char* directory) {
  return ReadBuildLog(log, directory, false);
}

int OpenBuildLogUnchecked(BuildLog* log, const char* directory) {
  return ReadBuildLog(log, directory, true);
}

// The bytes of an entry: in memory when this run appended it, else read
// back from the file into tracked memory (*owned, to free); none when they
// cannot be had.
static const char* EntryBytes(const BuildLog* log, const BuildLogSlot* slot, char** owned) {
  *owned = nullptr;
  if (slot->offset >= log->readLength) return log->text + (slot->offset - log->readLength);
  *owned = static_cast<char*>(AllocMemory(slot->length, "wox"));
  if (*owned != nullptr && HostReadLogBytes(&log->file, slot->offset, *owned, slot->length)) {
    return *owned;
  }
  if (*owned != nullptr) FreeMemory(*owned, "wox");
  *owned = nullptr;
  return nullptr;
}

// ---- The check

static bool SameOutputStamp(const HostFileStamp& now, const uint64_t* numbers) {
  return now.regular && now.device == numbers[2] && now.inode == numbers[3] &&
         now.size == numbers[4] && static_cast<uint64_t>(now.modified) == numbers[5];
}

// One line of an entry after its first, checked: whether it still holds.
static bool LineHolds(BuildLog* log, const LogLine& line, const char* source) {
  char name[LOG_NAME_SIZE];
  uint64_t numbers[6];
  HostFileStamp now;
  if (StartsWith(line, "source ")) {
    return ParseFields(line, 7, 0, numbers, name, false) && std::strcmp(name, source) == 0;
  }
  if (StartsWith(line, "missing ")) {
    return ParseFields(line, 8, 0, numbers, name, false) &&
           (!CheckedStampOf(&log->checked, name, &now) || !now.regular);
  }
  if (!ParseFields(line, 5, 6, numbers, name, false) ||
      !CheckedStampOf(&log->checked, name, &now)) {
    return false;
  }
  HostFileStamp then = {numbers[1],
                        numbers[2],
                        numbers[3],
                        static_cast<int64_t>(numbers[4]),
                        static_cast<int64_t>(numbers[5]),
                        numbers[0] != 0};
  return HostIsSameStamp(now, then);
}

static const BuildLogSlot* FindEntry(const BuildLog* log, const char* output) {
  if (log->slots == nullptr) return nullptr;
  uint64_t hash = NameHash(output);
  const BuildLogSlot* slot = &log->slots[SlotOf(log->slots, log->slotCount, hash)];
  return slot->hash == hash && slot->length > 0 ? slot : nullptr;
}

// The entry's lines after its first, each still as it was.
static bool LinesHold(BuildLog* log, LineCursor* cursor, const char* source) {
  LogLine line;
  while (NextLine(cursor, &line) && !IsEndLine(line)) {
    if (!LineHolds(log, line, source)) return false;
  }
  return true;
}

bool HasBuildEntry(const BuildLog* log, const char* outputName) {
  return log->trusted && FindEntry(log, outputName) != nullptr;
}

int CheckBuildLog(BuildLog* log, const char* outputName, const char* sourceName,
                  uint64_t settings) {
  char output[LOG_NAME_SIZE];
  char source[LOG_NAME_SIZE];
  if (!log->trusted || !HostAbsolutePath(outputName, output, sizeof output) ||
      !HostAbsolutePath(sourceName, source, sizeof source)) {
    return -1;
  }
  const BuildLogSlot* slot = FindEntry(log, output);
  if (slot == nullptr) return -1;
  // A page whose output is gone is built whatever its entry says, so the
  // entry is not read: a full build after the pages were removed reads
  // none of the log back.
  HostFileStamp now;
  if (!HostFileStampOf(output, &now)) return 0;
  char* owned;
  const char* bytes = EntryBytes(log, slot, &owned);
  if (bytes == nullptr) return -1;
  LineCursor cursor = {bytes, bytes + slot->length};
  LogLine line;
  uint64_t numbers[6];
  char name[LOG_NAME_SIZE];
  int result = -1;
  if (NextLine(&cursor, &line) && ParseFields(line, 5, 6, numbers, name, true) &&
      std::strcmp(name, output) == 0) {
    result = numbers[0] == settings && numbers[1] == 1 && SameOutputStamp(now, numbers) &&
             LinesHold(log, &cursor, source);
  }
  if (owned != nullptr) FreeMemory(owned, "wox");
  return result;
}

// ---- Entries

struct EntryText {
  char* text;
  size_t length;
  size_t capacity;
  bool failed;
};

// Adds a line: its head (the word and the numbers, as formatted) and the
// name, escaped.
static void AddLine(EntryText* entry, const char* head, const char* name) {
  if (entry->failed) return;
  char escaped[LOG_NAME_SIZE * 2];
  if (EscapeName(name, escaped, sizeof escaped) == 0 && name[0] != '\0') {
    entry->failed = true;
    return;
  }
  size_t headLength = std::strlen(head);
  size_t nameLength = std::strlen(escaped);
  size_t length = headLength + nameLength + 1;
  if (entry->length + length + 1 > entry->capacity) {
    size_t capacity = entry->capacity ? entry->capacity * 2 : 1024;
    while (capacity < entry->length + length + 1) capacity *= 2;
    auto* grown = static_cast<char*>(ResizeMemory(entry->text, capacity, "wox"));
    if (grown == nullptr) {
      entry->failed = true;
      return;
    }
    entry->text = grown;
    entry->capacity = capacity;
  }
  char* at = entry->text + entry->length;
  std::memcpy(at, head, headLength);
  std::memcpy(at + headLength, escaped, nameLength);
  at[headLength + nameLength] = '\n';
  entry->length += length;
}

// The numbers of a line's head, each followed by a space, as printf's
// %d, %x and %u would write them: a page's entry writes a dozen lines of
// them, and snprintf spent more on reading its format than on them.
static char* PutDigits(char* at, uint64_t value, unsigned base) {
  static constexpr char DIGITS[] = "0123456789abcdef";
  char reversed[24];
  unsigned count = 0;
  do {
    reversed[count++] = DIGITS[value % base];
    value /= base;
  } while (value != 0);
  while (count > 0) *at++ = reversed[--count];
  *at++ = ' ';
  return at;
}

static char* PutNumber(char* at, uint64_t value) { return PutDigits(at, value, 10); }

static char* PutWord(char* at, const char* word) {
  size_t length = std::strlen(word);
  std::memcpy(at, word, length);
  return at + length;
}

static void AddStampLine(EntryText* entry, const HostFileStamp& stamp, const char* name) {
  char head[160];
  char* at = PutWord(head, "read ");
  at = PutNumber(at, stamp.regular ? 1 : 0);
  at = PutNumber(at, stamp.device);
  at = PutNumber(at, stamp.inode);
  at = PutNumber(at, stamp.size);
  at = PutNumber(at, static_cast<uint64_t>(stamp.modified));
  at = PutNumber(at, static_cast<uint64_t>(stamp.changed));
  *at = '\0';
  AddLine(entry, head, name);
}

static void AddRecordLines(EntryText* entry, const PageRecord* record, const char* output) {
  const char* cursor = record->entries;
  const char* end = record->entries + record->used;
  RecordEntry access;
  while (NextRecordEntry(&cursor, end, &access)) {
    // The page's own name is looked at before it is made; its stamp after
    // the build is on the entry's first line.
    if (std::strcmp(access.path, output) == 0) continue;
    if (access.found) {
      AddStampLine(entry, access.stamp, access.path);
    } else {
      AddLine(entry, "missing ", access.path);
    }
  }
}

int FormatBuildEntry(const PageRecord* record, const char* outputName, const char* sourceName,
                     char** text, size_t* length) {
  char output[LOG_NAME_SIZE];
  char source[LOG_NAME_SIZE];
  *text = nullptr;
  *length = 0;
  if (record->incomplete || !HostAbsolutePath(outputName, output, sizeof output) ||
      !HostAbsolutePath(sourceName, source, sizeof source)) {
    return 0;
  }
  EntryText entry = {nullptr, 0, 0, false};
  bool built = record->result == PageResult::BUILT && record->placed;
  const HostFileStamp& stamp = record->output;
  char head[160];
  char* at = PutDigits(PutWord(head, "page "), record->settings, 16);
  at = PutNumber(at, built ? 1 : 0);
  at = PutNumber(at, built ? stamp.device : 0);
  at = PutNumber(at, built ? stamp.inode : 0);
  at = PutNumber(at, built ? stamp.size : 0);
  at = PutNumber(at, built ? static_cast<uint64_t>(stamp.modified) : 0);
  *at = '\0';
  AddLine(&entry, head, output);
  AddLine(&entry, "source ", source);
  AddRecordLines(&entry, record, output);
  if (!entry.failed) AddLine(&entry, "end", "");
  if (entry.failed) {
    if (entry.text != nullptr) FreeMemory(entry.text, "wox");
    return 0;
  }
  *text = entry.text;
  *length = entry.length;
  return 1;
}

// A log of another version is replaced by an empty one of this version
// before the first entry goes in.
static int MakeTrusted(BuildLog* log) {
  if (log->trusted) return 1;
  if (!HostReplaceLogFile(&log->file, BUILD_LOG_HEADER, std::strlen(BUILD_LOG_HEADER))) return 0;
  log->trusted = true;
  return 1;
}

void PrepareBuildLog(BuildLog* log) {
  if (!log->open || log->prepared) return;
  log->prepared = true;
  if (MakeTrusted(log)) HostPrepareLogFile(&log->file, BUILD_LOG_HEADER);
}

// How much of what a run appends to the log it keeps in memory: a few
// thousand pages' entries, so that a run of a hundred thousand pages does
// not hold them all.
constexpr size_t APPENDED_KEPT_BYTES = 8 * 1024 * 1024;

// An entry the file took that memory does not keep: its output has no
// entry in this run's index from now on.
static void ForgetAppended(BuildLog* log, const char* text, size_t length) {
  log->appendOnly = true;
  LineCursor cursor = {text, text + length};
  LogLine line;
  if (!NextLine(&cursor, &line) || !StartsWith(line, "page ")) return;
  uint64_t output = LineNameHash(line, 5, 6);
  if (output != 0) IndexEntry(log, output, 0, 0);
}

// An entry the file took, in memory too, for the pages of this run that
// name the same output. An entry that memory cannot take leaves the index
// short of what the file holds: the log is then never rewritten from it,
// which would drop that entry and misplace the later ones.
static void KeepAppended(BuildLog* log, const char* text, size_t length) {
  // Past a bound the entries this run appends are not kept: each is then
  // no entry to this run (its later lines for the same output decide by
  // the times), and the log is not rewritten from what it kept.
  if (log->length + length > APPENDED_KEPT_BYTES) {
    ForgetAppended(log, text, length);
    return;
  }
  if (Reserve(log, length)) {
    size_t offset = log->length;
    std::memcpy(log->text + offset, text, length);
    log->length += length;
    if (!IndexText(log, log->text + offset, length, log->readLength + offset)) {
      log->appendOnly = true;
    }
  } else {
    log->appendOnly = true;
  }
}

int AppendBuildEntry(BuildLog* log, const char* text, size_t length) {
  if (!log->open || !MakeTrusted(log)) return 0;
  if (!HostAppendLogFile(&log->file, BUILD_LOG_HEADER, text, length)) return 0;
  KeepAppended(log, text, length);
  return 1;
}

int AppendBuildEntries(BuildLog* log, const char* const* texts, const size_t* lengths,
                       unsigned count) {
  if (!log->open || !MakeTrusted(log)) return 0;
  size_t total = 0;
  for (unsigned i = 0; i < count; ++i) total += lengths[i];
  if (total == 0) return 1;
  auto* joined = static_cast<char*>(AllocMemory(total, "wox"));
  if (joined == nullptr) return 0;
  size_t at = 0;
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > 0) std::memcpy(joined + at, texts[i], lengths[i]);
    at += lengths[i];
  }
  int stored = HostAppendLogFile(&log->file, BUILD_LOG_HEADER, joined, total);
  FreeMemory(joined, "wox");
  if (!stored) return 0;
  for (unsigned i = 0; i < count; ++i) {
    if (lengths[i] > 0) KeepAppended(log, texts[i], lengths[i]);
  }
  return 1;
}

static int CompareOffsets(const void* a, const void* b) {
  size_t first = static_cast<const BuildLogSlot*>(a)->offset;
  size_t second = static_cast<const BuildLogSlot*>(b)->offset;
  return first < second ? -1 : first > second ? 1 : 0;
}

int ForgetBuildEntry(BuildLog* log, const char* outputName) {
  char output[LOG_NAME_SIZE];
  char line[LOG_LINE_SIZE];
  static constexpr char WORD[] = "forget ";
  if (!log->open || !MakeTrusted(log) || !HostAbsolutePath(outputName, output, sizeof output)) {
    return 0;
  }
  std::memcpy(line, WORD, sizeof WORD - 1);
  size_t length = EscapeName(output, line + sizeof WORD - 1, sizeof line - sizeof WORD - 1);
  if (length == 0) return 0;
  length += sizeof WORD - 1;
  line[length++] = '\n';
  if (!HostAppendLogFile(&log->file, BUILD_LOG_HEADER, line, length)) return 0;
  // In memory too, without growing anything: the slot is there already,
  // or the output had no entry to forget.
  auto* slot = const_cast<BuildLogSlot*>(FindEntry(log, output));
  if (slot != nullptr) {
    slot->length = 0;
    --log->live;
  }
  return 1;
}

// The live entries, in the order they stand in the log; 0 when one cannot
// be read back or memory ran out (the log is then left as it is).
// Writes the header and the live entries in the order of the file, one at
// a time (an entry read back from the file, or from this run's memory);
// 0 when one could not be had or written.
static int WriteCompacted(HostLogPieces* pieces, void* data) {
  const auto* log = static_cast<const BuildLog*>(data);
  auto* live =
      static_cast<BuildLogSlot*>(AllocMemory((log->live + 1) * sizeof(BuildLogSlot), "wox"));
  if (live == nullptr) return 0;
  uint32_t count = 0;
  for (uint32_t i = 0; i < log->slotCount; ++i) {
    if (log->slots[i].hash == 0 || log->slots[i].length == 0) continue;
    live[count++] = log->slots[i];
  }
  std::qsort(live, count, sizeof(BuildLogSlot), CompareOffsets);
  int whole = HostWriteLogPiece(pieces, BUILD_LOG_HEADER, std::strlen(BUILD_LOG_HEADER));
  for (uint32_t i = 0; whole && i < count; ++i) {
    char* owned;
    const char* bytes = EntryBytes(log, &live[i], &owned);
    whole = bytes != nullptr && HostWriteLogPiece(pieces, bytes, live[i].length);
    if (owned != nullptr) FreeMemory(owned, "wox");
  }
  FreeMemory(live, "wox");
  return whole;
}

// ---- Reading it whole

// One line of an entry as the visitor takes it; false for a line of no
// known form (the entry is then passed over from there).
static bool ReadLoggedLine(const LogLine& line, LoggedLine* logged, char* name) {
  uint64_t numbers[6];
  *logged = {};
  logged->name = name;
  if (StartsWith(line, "page ")) {
    if (!ParseFields(line, 5, 6, numbers, name, true)) return false;
    logged->kind = LoggedName::OUTPUT;
    logged->built = numbers[1] == 1;
    logged->device = numbers[2];
    logged->inode = numbers[3];
    logged->size = numbers[4];
    logged->modified = static_cast<int64_t>(numbers[5]);
    return true;
  }
  if (StartsWith(line, "source ")) {
    logged->kind = LoggedName::SOURCE;
    return ParseFields(line, 7, 0, numbers, name, false);
  }
  if (StartsWith(line, "missing ")) {
    logged->kind = LoggedName::MISSING;
    return ParseFields(line, 8, 0, numbers, name, false);
  }
  logged->kind = LoggedName::READ;
  if (!StartsWith(line, "read ") || !ParseFields(line, 5, 6, numbers, name, false)) return false;
  logged->regular = numbers[0] == 1;
  return true;
}

static void VisitEntry(const char* bytes, size_t length, BuildLogVisitor visit, void* data) {
  LineCursor cursor = {bytes, bytes + length};
  LogLine line;
  char name[LOG_NAME_SIZE];
  LoggedLine logged;
  while (NextLine(&cursor, &line) && !IsEndLine(line) && ReadLoggedLine(line, &logged, name)) {
    visit(&logged, data);
  }
}

int VisitBuildLog(const BuildLog* log, BuildLogVisitor visit, void* data) {
  if (!log->trusted) return 1;
  int whole = 1;
  for (uint32_t i = 0; i < log->slotCount; ++i) {
    const BuildLogSlot* slot = &log->slots[i];
    if (slot->hash == 0 || slot->length == 0) continue;
    char* owned;
    const char* bytes = EntryBytes(log, slot, &owned);
    if (bytes == nullptr) {
      whole = 0;
      continue;
    }
    VisitEntry(bytes, slot->length, visit, data);
    if (owned != nullptr) FreeMemory(owned, "wox");
  }
  return whole;
}

void VisitBuildLogText(const char* bytes, size_t length, BuildLogVisitor visit, void* data) {
  LineCursor cursor = {bytes, bytes + length};
  const char* entryStart = nullptr;
  LogLine line;
  while (NextLine(&cursor, &line)) {
    if (StartsWith(line, "page ")) entryStart = line.start;
    if (IsEndLine(line) && entryStart != nullptr) {
      VisitEntry(entryStart, static_cast<size_t>(cursor.at - entryStart), visit, data);
      entryStart = nullptr;
    }
  }
}

void ReleaseBuildLog(BuildLog* log) {
  if (log->open) HostCloseLogFile(&log->file);
  if (log->text != nullptr) FreeMemory(log->text, "wox");
  if (log->slots != nullptr) FreeMemory(log->slots, "wox");
  CloseCheckedStamps(&log->checked);
  InitializeBuildLog(log);
}

void CloseBuildLog(BuildLog* log) {
  bool worth = log->open && log->trusted && !log->appendOnly &&
               log->readLength + log->length >= COMPACT_BYTES && log->entries > 2 * log->live;
  if (worth) HostReplaceLogFileBy(&log->file, WriteCompacted, log);
  bool check = log->open && log->trusted && log->uncheckedFrom != SIZE_MAX &&
               CrossesCompactCheck(log->uncheckedFrom, log->file.size);
  char path[sizeof log->file.path];
  CopyStringCut(path, log->file.path, sizeof path);
  ReleaseBuildLog(log);
  if (!check) return;
  // Read as a run that checks its pages reads it, and closed as one.
  HostInitializeLogFile(&log->file, path);
  log->open = true;
  if (ReadPlacedLog(log, false)) CloseBuildLog(log);
  ReleaseBuildLog(log);
}
