// Pages built ahead of their turn. A batch is the lines read ahead up to a
// line that must run in order (one naming a response file, or standard
// input or output), the end of the file, or BATCH_LINES. Workers copy the
// run as it stands at the batch's start and take its lines in rising
// order, each applying the option words of the lines it passes over; each
// page is built as if every page before it had left the run's settings as
// they were, with its console captured and its outputs left under their
// temporary names (platform/journal.h).
//
// In its turn a page's build is taken when it is still what the page would
// build now: the run's settings are what the worker started from, the
// page left them as its line set them, it did nothing that must run in
// order (a command, a standard stream), and it looked at no name and no
// file that an earlier page of the batch wrote. Its outputs are then put in
// place and its console replayed. Otherwise the batch ends there: the page
// is built again here, in order, and a new batch starts after it. So every
// page is built from what the sequential run would have given it.
#include "driver/parallel.h"

#include <cstring>
#include <utility>

#include "driver/buildlog.h"
#include "driver/job.h"
#include "driver/keyset.h"
#include "driver/record.h"
#include "driver/run.h"
#include "markup/settings.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/journal.h"
#include "platform/workers.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

constexpr uint32_t BATCH_LINES = 16384;
// Batches that end at their first page (a site whose pages each run a
// command) are given up for a while: this many pages at most are then
// built in order before the next batch.
constexpr unsigned MAX_ORDERED_RUN = 64;
// Pages put in place after one sync at most.
constexpr uint32_t MAX_GROUP = 1024;

struct BatchLine {
  char* text;
  uint32_t lineNumber;  // the line's own number in its file
  bool hasOptions;      // it holds option words (or extra names, warned of)
  bool hasPage;         // it names a source and an output
};

struct Batch {
  ProgramRun* run;
  TextFile* file;
  BatchLine* lines;
  uint32_t count;
  uint32_t capacity;
  unsigned orderedRun;  // pages to build in order after a batch that gave none
};

// What a worker sends for a page: this record, the console bytes, the
// keys of what the page looked at (a name's and a file's for each look),
// the text of its build log entry, then the journal's bytes.
struct AheadResult {
  uint32_t line;
  int32_t result;
  uint64_t before;     // the run's settings before the line
  uint64_t optioned;   // after its option words
  uint64_t after;      // after its page
  uint8_t needsOrder;  // it did something that must run in order
  uint32_t consoleLength;
  uint32_t journalLength;
  uint32_t looksLength;  // bytes of keys
  uint32_t entryLength;  // 0: nothing to log (the page was up to date)
};

// ---- The run's settings, as one number

static uint64_t Settings(const RunContext* run) {
  PageSettings settings;
  CaptureSettings(run, &settings);
  return HashSettings(settings);
}

// ---- Lines

// A copy of the line's words to cut (a buffer of RESPONSE_LINE_LENGTH + 1),
// and the file as it stood when the line was read, for its messages.
static TextFile LineToRead(const Batch* batch, uint32_t line, char* words) {
  StringCopy(words, batch->lines[line].text, RESPONSE_LINE_LENGTH + 1);
  TextFile at = *batch->file;
  at.lineNumber = batch->lines[line].lineNumber;
  return at;
}

// Whether a line may be built ahead: it names no response file and no
// standard stream; whether it holds more than its two names; and its
// output, in a buffer of RESPONSE_LINE_LENGTH + 1.
static bool MayRunAhead(const char* line, bool* hasOptions, bool* hasPage, char* output) {
  char words[RESPONSE_LINE_LENGTH + 1];
  StringCopy(words, line, sizeof words);
  unsigned names = 0;
  output[0] = '\0';
  *hasOptions = false;
  char* cursor = words;
  ResponseWord word;
  while (NextResponseWord(&cursor, &word)) {
    if (word.text[0] == '\0') continue;
    if (!word.quoted && word.text[0] == ';') break;
    if (IsStandardStreamName(word.text)) return false;
    if (word.quoted || !IsOptionArgument(word.text)) {
      if (++names == 2) StringCopy(output, word.text, RESPONSE_LINE_LENGTH + 1);
    } else {
      *hasOptions = true;
    }
  }
  if (names > 2) *hasOptions = true;
  *hasPage = names >= 2;
  return names != 1;
}

// The line's option words applied, nothing printed: what the page's own
// build printed of them comes with its console.
static void ApplyLineOptions(Batch* batch, uint32_t line) {
  if (!batch->lines[line].hasOptions) return;
  char words[RESPONSE_LINE_LENGTH + 1];
  TextFile at = LineToRead(batch, line, words);
  const char* first;
  const char* second;
  HostStartConsoleCapture(true);
  ReadResponseWords(batch->run, &at, words, &first, &second);
  size_t length;
  HostStopConsoleCapture(&length);
}

// The line carried out here, in its turn.
static int RunLineHere(Batch* batch, uint32_t line) {
  char words[RESPONSE_LINE_LENGTH + 1];
  TextFile at = LineToRead(batch, line, words);
  return KeepGoing(batch->run, ProcessResponseLine(batch->run, &at, words, at.lineNumber));
}

// ---- In a worker

// The keys of a page's looks, to send: each name's and each file's.
struct KeptLooks {
  uint64_t* keys;  // tracked memory, or none
  size_t count;
};

// 0 when memory ran out: the page's looks cannot be checked in its turn.
static int KeepLooks(const PageRecord* record, KeptLooks* looks) {
  looks->keys = nullptr;
  looks->count = 0;
  size_t most = 2 * (record->used / RECORD_ENTRY_MINIMUM + 1);
  looks->keys = static_cast<uint64_t*>(AllocMemory(most * sizeof(uint64_t), "wox"));
  if (looks->keys == nullptr) return 0;
  const char* cursor = record->entries;
  const char* end = record->entries + record->used;
  RecordEntry look;
  while (NextRecordEntry(&cursor, end, &look) && looks->count + 2 <= most) {
    looks->keys[looks->count++] = look.nameKey;
    if (look.fileKey != 0) looks->keys[looks->count++] = look.fileKey;
  }
  return 1;
}

struct AheadRun {
  Batch* batch;
  uint32_t first;
};

// Builds the line's page ahead and sends what it did; whether the worker
// may go on to later lines (its settings still those the batch assumes).
static bool BuildAhead(Batch* batch, uint32_t line) {
  ProgramRun* run = batch->run;
  AheadResult head = {};
  head.line = line;
  head.before = Settings(&run->context);
  char words[RESPONSE_LINE_LENGTH + 1];
  TextFile at = LineToRead(batch, line, words);
  HostStartConsoleCapture(false);
  int journal = HostStartJournal();
  const char* first;
  const char* second;
  ReadResponseWords(run, &at, words, &first, &second);
  head.optioned = Settings(&run->context);
  head.result = journal && second != nullptr ? ProcessSourceFile(run, first, second) : 1;
  head.after = Settings(&run->context);
  HostStopJournal();
  char* entry = nullptr;
  size_t entryLength = 0;
  bool logged = second == nullptr || run->record.result == PageResult::NOT_BUILT ||
                FormatBuildEntry(&run->record, second, first, &entry, &entryLength);
  head.needsOrder = !journal || HostJournalNeededOrder() || run->record.incomplete || !logged;
  size_t consoleLength;
  const char* console = HostStopConsoleCapture(&consoleLength);
  size_t journalLength;
  const char* steps = HostJournalBytes(&journalLength);
  KeptLooks looks;
  if (!KeepLooks(&run->record, &looks)) head.needsOrder = 1;
  size_t looksLength = looks.count * sizeof(uint64_t);
  head.consoleLength = static_cast<uint32_t>(consoleLength);
  head.journalLength = static_cast<uint32_t>(journalLength);
  head.looksLength = static_cast<uint32_t>(looksLength);
  head.entryLength = static_cast<uint32_t>(entryLength);
  size_t total = sizeof head + consoleLength + journalLength + looksLength + entryLength;
  auto* message = static_cast<char*>(HostHeapAlloc(total));
  if (message == nullptr) {
    if (entry != nullptr) FreeMemory(entry, "wox");
    if (looks.keys != nullptr) FreeMemory(looks.keys, "wox");
    return false;
  }
  char* place = message;
  // The journal comes last: the worker pool hands its descriptors over
  // with the bytes from there on.
  for (auto [part, length] : {std::pair<const void*, size_t>{&head, sizeof head},
                              {console, consoleLength},
                              {looks.keys, looksLength},
                              {entry, entryLength},
                              {steps, journalLength}}) {
    if (length > 0) std::memcpy(place, part, length);
    place += length;
  }
  if (entry != nullptr) FreeMemory(entry, "wox");
  if (looks.keys != nullptr) FreeMemory(looks.keys, "wox");
  int sent = HostSendResult(message, total, total - journalLength);
  HostHeapFree(message);
  return sent && head.result == 1 && !head.needsOrder && head.after == head.optioned;
}

static void WorkAhead(WorkerPool* pool, void* userData) {
  auto* ahead = static_cast<AheadRun*>(userData);
  uint32_t applied = ahead->first;
  uint32_t line;
  while (HostTakeJob(pool, &line)) {
    for (; applied < line; ++applied) ApplyLineOptions(ahead->batch, applied);
    applied = line + 1;
    // A page that changed the settings, failed or must run in order ends
    // the batch in its turn: what comes after it is not worth building.
    if (!BuildAhead(ahead->batch, line) || HostInterrupted()) {
      HostLimitJobs(pool, line + 1);
      break;
    }
  }
}

// ---- In the run's own process

// A result as received, whole (checked on arrival): host memory, or none.
struct Received {
  char* bytes;
};

static const AheadResult* HeadOf(const Received* received) {
  return reinterpret_cast<const AheadResult*>(received->bytes);
}

static const char* ConsoleOf(const Received* received) {
  return received->bytes + sizeof(AheadResult);
}

static const char* LooksOf(const Received* received) {
  return ConsoleOf(received) + HeadOf(received)->consoleLength;
}

static const char* EntryOf(const Received* received) {
  return LooksOf(received) + HeadOf(received)->looksLength;
}

static const char* JournalOf(const Received* received) {
  return EntryOf(received) + HeadOf(received)->entryLength;
}

static bool IsWhole(const char* bytes, size_t length) {
  if (length < sizeof(AheadResult)) return false;
  AheadResult head;
  std::memcpy(&head, bytes, sizeof head);
  return length == sizeof head + static_cast<size_t>(head.consoleLength) + head.journalLength +
                       head.looksLength + head.entryLength;
}

// Frees a result that was taken (its journal committed) or lost.
static void Release(Received* received) {
  HostFreeResult(received->bytes);
  received->bytes = nullptr;
}

// Drops a result not taken: its temporary files go too.
static void Discard(Received* received) {
  if (received->bytes == nullptr) return;
  HostDiscardJournal(JournalOf(received), HeadOf(received)->journalLength);
  Release(received);
}

// Drops a result as it came, whole or not.
static void DiscardArrived(char* bytes, size_t length) {
  Received result = {bytes};
  if (IsWhole(bytes, length)) {
    Discard(&result);
  } else {
    Release(&result);
  }
}

struct Turns {
  Batch* batch;
  WorkerPool pool;
  Received* received;  // by line, from the batch's first
  uint32_t first;
  uint32_t next;  // the line whose turn it is
  KeySet written;
  bool full;          // the key set ran out of memory
  uint32_t loggedTo;  // the lines before it have their entries in the log
};

static Received* ResultOf(Turns* turns, uint32_t line) {
  return &turns->received[line - turns->first];
}

// Keeps a result by its line; one not whole, for a line already taken, or
// not of the batch, is dropped.
static void KeepResult(Turns* turns, char* bytes, size_t length) {
  bool whole = IsWhole(bytes, length);
  uint32_t line = whole ? reinterpret_cast<const AheadResult*>(bytes)->line : 0;
  if (!whole || line < turns->next || line >= turns->batch->count ||
      ResultOf(turns, line)->bytes != nullptr) {
    DiscardArrived(bytes, length);
    return;
  }
  ResultOf(turns, line)->bytes = bytes;
}

// Waits until the turn's line has its result, then keeps whatever else has
// come; 0 when it never will (its worker ended without one, or the run was
// interrupted).
static int AwaitTurn(Turns* turns) {
  char* bytes;
  size_t length;
  while (ResultOf(turns, turns->next)->bytes == nullptr) {
    if (HostReceiveResult(&turns->pool, &bytes, &length) != RECEIVED_RESULT) return 0;
    KeepResult(turns, bytes, length);
  }
  while (HostReceiveResult(&turns->pool, &bytes, &length, ReceiveMode::POLL) == RECEIVED_RESULT) {
    KeepResult(turns, bytes, length);
  }
  return 1;
}

static void NoteWritten(uint64_t key, void* userData) {
  auto* turns = static_cast<Turns*>(userData);
  if (!AddKey(&turns->written, key)) turns->full = true;
}

// Whether the page built ahead is what its turn would build now, with the
// pages before it in the group taken and the run's settings as given.
static bool StillHolds(Turns* turns, const Received* received, uint64_t settings) {
  const AheadResult* head = HeadOf(received);
  if (head->needsOrder || head->after != head->optioned || turns->full) return false;
  if (head->before != settings) return false;
  const char* looks = LooksOf(received);
  for (uint32_t at = 0; at + sizeof(uint64_t) <= head->looksLength; at += sizeof(uint64_t)) {
    uint64_t key;
    std::memcpy(&key, looks + at, sizeof key);
    if (HasKey(&turns->written, key)) return false;
  }
  return true;
}

// The group of the turn: the builds ready from its line on that still
// hold, up to a failed page; the first line not in it. A line with options
// is a group of its own, since they are applied once it is taken.
static uint32_t GatherGroup(Turns* turns) {
  uint32_t line = turns->next;
  uint32_t end = turns->batch->count;
  if (end - line > MAX_GROUP) end = line + MAX_GROUP;
  // Only the group's first line may have options: the settings stay.
  uint64_t settings = Settings(&turns->batch->run->context);
  while (line < end) {
    const Received* received = ResultOf(turns, line);
    if (received->bytes == nullptr) break;
    if (line > turns->next && turns->batch->lines[line].hasOptions) break;
    if (!StillHolds(turns, received, settings)) break;
    const AheadResult* head = HeadOf(received);
    // A page that failed ahead of its turn is built again in it: it may
    // have failed for what pages built ahead held (the disk's space, its
    // inodes, memory), which its turn no longer has to share.
    if (head->result != 1) break;
    HostVisitJournalWrites(JournalOf(received), head->journalLength, NoteWritten, turns);
    ++line;
    if (turns->batch->lines[line - 1].hasOptions) break;
  }
  return line;
}

// Brings the group's outputs to the disk at once: one sync for the whole
// group instead of one per page; 0 when it failed.
static int SyncGroup(Turns* turns, uint32_t end) {
  if (!HostSyncOutputs()) return 1;
  const char* journals[MAX_GROUP];
  size_t lengths[MAX_GROUP];
  unsigned count = 0;
  for (uint32_t line = turns->next; line < end; ++line) {
    const Received* received = ResultOf(turns, line);
    journals[count] = JournalOf(received);
    lengths[count++] = HeadOf(received)->journalLength;
  }
  return HostSyncJournals(journals, lengths, count);
}

enum class Turn { TAKEN, FAILED, STALE };

// The turn of the next line: its build taken (outputs placed, console
// replayed, options applied).
static Turn TakeTurn(Turns* turns) {
  Received* received = ResultOf(turns, turns->next);
  const AheadResult* head = HeadOf(received);
  // Logged before it is placed: a run killed in between leaves an entry
  // for a page that is not there, which only makes the next run build it,
  // never a page the log does not know.
  // A page whose entry the log could not take (memory, the disk) is not
  // placed: the log would still hold its last entry, for another file. It
  // is built again in its turn, which forgets that entry if it must.
  if (head->entryLength > 0 && turns->next >= turns->loggedTo &&
      !AppendBuildEntry(&turns->batch->run->log, EntryOf(received), head->entryLength)) {
    Discard(received);
    return Turn::STALE;
  }
  if (!HostCommitJournal(JournalOf(received), head->journalLength)) {
    Release(received);
    return Turn::STALE;
  }
  HostReplayConsole(ConsoleOf(received), head->consoleLength);
  ApplyLineOptions(turns->batch, turns->next);
  int result = head->result;
  Release(received);
  ++turns->next;
  HostNotePlaced(&turns->pool, turns->next);
  return result == 1 ? Turn::TAKEN : Turn::FAILED;
}

// The entries of a group's pages, in the log before any of them is
// placed, in one write; when the file cannot take them so, each turn
// appends its own (and one that cannot is built again in order).
static void LogGroup(Turns* turns, uint32_t end) {
  const char* texts[MAX_GROUP];
  size_t lengths[MAX_GROUP];
  unsigned count = 0;
  for (uint32_t line = turns->next; line < end; ++line) {
    const Received* received = ResultOf(turns, line);
    texts[count] = EntryOf(received);
    lengths[count++] = HeadOf(received)->entryLength;
  }
  if (count > 1 && AppendBuildEntries(&turns->batch->run->log, texts, lengths, count)) {
    turns->loggedTo = end;
  }
}

// Takes the turns of a group; STALE when the group is empty or a placing
// failed (the turn's line is then built again in order).
static Turn TakeGroup(Turns* turns) {
  uint32_t end = GatherGroup(turns);
  if (end == turns->next || !SyncGroup(turns, end)) return Turn::STALE;
  LogGroup(turns, end);
  while (turns->next < end) {
    Turn turn = TakeTurn(turns);
    if (turn != Turn::TAKEN) return turn;
  }
  return Turn::TAKEN;
}

// Stops the workers and drops every build not taken.
static void EndTurns(Turns* turns) {
  HostEndPlacing(&turns->pool);
  HostLimitJobs(&turns->pool, turns->next);
  char* bytes;
  size_t length;
  WorkerReceipt receipt;
  while ((receipt = HostReceiveResult(&turns->pool, &bytes, &length, ReceiveMode::DRAIN)) !=
         WORKERS_ENDED) {
    if (receipt == RECEIVED_RESULT) DiscardArrived(bytes, length);
  }
  HostEndWorkers(&turns->pool);
  for (uint32_t line = turns->next; line < turns->batch->count; ++line) {
    Discard(ResultOf(turns, line));
  }
  FreeMemory(turns->received, "wox");
  FreeKeySet(&turns->written);
}

// Builds lines first.. ahead; *next: the first line not taken. -1 when the
// run must stop (a page failed, or it was interrupted), else 1.
static int RunAhead(Batch* batch, uint32_t first, uint32_t* next) {
  *next = first;
  uint32_t count = batch->count - first;
  Turns turns = {};
  turns.batch = batch;
  turns.first = first;
  turns.next = first;
  turns.received = static_cast<Received*>(AllocMemory(count * sizeof(Received), "wox"));
  if (turns.received == nullptr) return 1;
  std::memset(turns.received, 0, count * sizeof(Received));
  InitializeKeySet(&turns.written);
  unsigned workers = batch->run->jobs < count ? batch->run->jobs : count;
  // Made before any page is built ahead, as the first page of a sequential
  // run makes it (and not for lines that build none).
  for (uint32_t line = first; line < batch->count; ++line) {
    if (batch->lines[line].hasPage) {
      PrepareBuildLog(&batch->run->log);
      break;
    }
  }
  AheadRun ahead = {batch, first};
  if (!HostStartWorkers(&turns.pool, workers, first, batch->count, WorkAhead, &ahead)) {
    FreeMemory(turns.received, "wox");
    FreeKeySet(&turns.written);
    return 1;
  }
  int result = 1;
  while (turns.next < batch->count && !HostInterrupted() && AwaitTurn(&turns)) {
    Turn turn = TakeGroup(&turns);
    if (turn == Turn::STALE) break;
    if (turn == Turn::FAILED) {
      result = -1;
      break;
    }
  }
  *next = turns.next;
  EndTurns(&turns);
  if (HostInterrupted()) result = -1;
  return result;
}

// Carries out the batch's lines; the run's result.
static int RunBatch(Batch* batch) {
  uint32_t line = 0;
  unsigned ordered = 0;
  while (line < batch->count) {
    if (ordered > 0 || batch->count - line == 1) {
      int result = RunLineHere(batch, line++);
      if (result != 1) return result;
      if (ordered > 0) --ordered;
      continue;
    }
    uint32_t next;
    if (RunAhead(batch, line, &next) < 0) return 0;
    if (next == batch->count) break;
    // The line whose build did not hold runs here, in its turn. A batch
    // that gave nothing is not tried again at once.
    if (next == line) {
      batch->orderedRun = batch->orderedRun ? batch->orderedRun * 2 : 1;
      if (batch->orderedRun > MAX_ORDERED_RUN) batch->orderedRun = MAX_ORDERED_RUN;
      ordered = batch->orderedRun;
    } else {
      batch->orderedRun = 0;
    }
    int result = RunLineHere(batch, next);
    if (result != 1) return result;
    line = next + 1;
  }
  return 1;
}

static void EmptyBatch(Batch* batch) {
  for (uint32_t i = 0; i < batch->count; ++i) FreeMemory(batch->lines[i].text, "wox");
  batch->count = 0;
}

// Room for one more line; 0 when memory runs out.
static int GrowBatch(Batch* batch) {
  if (batch->count < batch->capacity) return 1;
  uint32_t capacity = batch->capacity ? batch->capacity * 2 : 1024;
  auto* lines =
      static_cast<BatchLine*>(ResizeMemory(batch->lines, capacity * sizeof(BatchLine), "wox"));
  if (lines == nullptr) return 0;
  batch->lines = lines;
  batch->capacity = capacity;
  return 1;
}

// Reads lines into the batch until one that must run in order (left in
// line), the end, or a full batch; how the reading stopped.
static ResponseLine ReadBatch(Batch* batch, char* line, bool* inOrder, uint32_t* lineNumber) {
  *inOrder = false;
  while (batch->count < BATCH_LINES) {
    ResponseLine read = ReadResponseLine(batch->file, line, lineNumber);
    if (read != ResponseLine::READ) return read;
    bool hasOptions;
    bool hasPage;
    char output[RESPONSE_LINE_LENGTH + 1];
    char* text = nullptr;
    bool ahead = MayRunAhead(line, &hasOptions, &hasPage, output);
    // A page a watch's build passes over, on a line that sets nothing for
    // the lines after it, costs no turn.
    if (ahead && hasPage && !hasOptions && !IsWatchedPage(batch->run, output)) continue;
    if (!ahead || !GrowBatch(batch) || (text = DuplicateString(line)) == nullptr) {
      *inOrder = true;
      return ResponseLine::READ;
    }
    batch->lines[batch->count++] = {text, *lineNumber, hasOptions, hasPage};
  }
  return ResponseLine::READ;
}

int ReadResponseLinesAhead(ProgramRun* run, TextFile* file) {
  Batch batch = {run, file, nullptr, 0, 0, 0};
  char line[RESPONSE_LINE_LENGTH + 1];
  int result = 1;
  while (result == 1) {
    bool inOrder;
    uint32_t lineNumber = 0;
    ResponseLine read = ReadBatch(&batch, line, &inOrder, &lineNumber);
    result = RunBatch(&batch);
    EmptyBatch(&batch);
    if (result != 1) break;
    if (read == ResponseLine::END) {
      result = EndResponseLines(run, file, read);
      break;
    }
    if (read == ResponseLine::TOO_LONG) {
      result = KeepGoing(run, EndResponseLines(run, file, read));
    } else if (inOrder) {
      result = KeepGoing(run, ProcessResponseLine(run, file, line, lineNumber));
    }
  }
  if (batch.lines != nullptr) FreeMemory(batch.lines, "wox");
  return result;
}
