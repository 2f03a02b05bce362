// Text files over the host's buffered streams: line counting, the read and
// write columns, carriage-return dropping, condensing and the null file.

#include "markup/textfile.h"

#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "support/bytescan.h"
#include "support/identity.h"
#include "support/strings.h"
#include "support/suballoc.h"

// Both names are in one block, the name first: one allocation a file.
static void ReleaseNames(TextFile* file) {
  if (!(file->flags & TEXTFILE_FLAG_BORROWED_NAMES)) FreeMemory(file->name, "textfile");
  file->name = file->filename = nullptr;
  file->stream = nullptr;
}

// The counters and the state of a file just named.
static void ResetCounters(TextFile* file) {
  file->lineNumber = 1;
  file->readColumn = 0;
  file->writeColumn = 0;
  file->flags = 0;
  file->keptLines = 0;
  file->markupLine = 0;
  file->html = HtmlState{};
  file->started = false;
  file->pageSource = false;
  file->replay = nullptr;
  file->prefix = nullptr;
}

// Fills the record's names (the file name in the '\\' form) and counters;
// 0, with nothing held, when a name is missing or the block for the names
// cannot be had.
static int NameFile(const char* name, const char* filename, TextFile* file) {
  file->stream = nullptr;
  file->name = file->filename = nullptr;
  if (!name || !filename) return 0;
  size_t nameSize = std::strlen(name) + 1;
  size_t filenameSize = std::strlen(filename) + 1;
  file->name = static_cast<char*>(AllocMemory(nameSize + filenameSize, "textfile"));
  if (!file->name) return 0;
  std::memcpy(file->name, name, nameSize);
  file->filename = file->name + nameSize;
  std::memcpy(file->filename, filename, filenameSize);
  for (char* slash = std::strchr(file->filename, '/'); slash; slash = std::strchr(slash + 1, '/')) {
    *slash = '\\';
  }
  ResetCounters(file);
  return 1;
}

// Gives the named record its stream; without one the names go again.
static int AttachStream(TextFile* file, HostStream* stream) {
  if (!stream) {
    ReleaseNames(file);
    return 0;
  }
  file->stream = stream;
  return 1;
}

int OpenFile(const char* name, const char* filename, const char* mode, TextFile* file) {
  return NameFile(name, filename, file) && AttachStream(file, HostOpen(file->filename, mode));
}

int OpenOutputFile(const char* name, const char* filename, TextFile* file, const char* bounds) {
  return NameFile(name, filename, file) &&
         AttachStream(file, HostCreateOutput(file->filename, bounds));
}

void ReportDirectoriesMade(const TextFile* file, const char* shownName) {
  if (HostDirectoriesMade(file->stream) == 0) return;
  const char* slash = std::strrchr(shownName, '/');
  int length = slash ? static_cast<int>(slash - shownName) : 0;
  HostPrintProgress("%s: directory \"%.*s\" made for \"%s\"\n", PROGRAM_NAME, length, shownName,
                    shownName);
}

int OpenStandardInput(TextFile* file) {
  return NameFile(STANDARD_STREAM_NAME, STANDARD_STREAM_NAME, file) &&
         AttachStream(file, HostOpenStandardInput());
}

int OpenStandardOutput(TextFile* file) {
  return NameFile(STANDARD_STREAM_NAME, STANDARD_STREAM_NAME, file) &&
         AttachStream(file, HostCreateStandardOutput());
}

void SetLineEnds(TextFile* file, int crlf) { HostSetLineEnds(file->stream, crlf); }

int OpenTempFile(const char* name, const char* filename, int descriptor, const char* mode,
                 TextFile* file) {
  return NameFile(name, filename, file) && AttachStream(file, HostOpenTemp(descriptor, mode));
}

int OpenMemoryFile(const char* name, const char* filename, const char* bytes, size_t length,
                   TextFile* file, HostBytesRelease release, void* owner) {
  return NameFile(name, filename, file) &&
         AttachStream(file, HostOpenMemory(bytes, length, release, owner));
}

int OpenMemoryFileBorrowing(const char* name, const char* filename, const char* bytes,
                            size_t length, TextFile* file, HostBytesRelease release, void* owner) {
  // Borrowed, and never written through: the record's names are not const
  // only because the names it owns are made in place.
  file->name = const_cast<char*>(name);
  file->filename = const_cast<char*>(filename);
  file->stream = nullptr;
  ResetCounters(file);
  file->flags = TEXTFILE_FLAG_BORROWED_NAMES;
  return AttachStream(file, HostOpenMemory(bytes, length, release, owner));
}

int OpenMemoryOutput(const char* name, TextFile* file) {
  return NameFile(name, name, file) && AttachStream(file, HostCreateMemoryOutput());
}

const char* KeptFileText(TextFile* file, size_t* length) {
  return HostKeptWrites(file->stream, length);
}

int CloseOutputFile(TextFile* file, int complete, int keepPartial, int* error,
                    HostPlacing* placing) {
  int done = HostCloseOutput(file->stream, complete, keepPartial, error, placing);
  ReleaseNames(file);
  return done;
}

int IsOutputOf(const TextFile* input, TextFile* output) {
  return HostIsOutputOf(input->stream, output->stream);
}

int CheckFileWrites(TextFile* file) {
  if (!file->stream) return 0;
  HostFlush(file->stream);
  return HostStreamError(file->stream);
}

void CreateNullWriteFile(TextFile* file) {
  file->name = nullptr;
  file->filename = nullptr;
  file->stream = nullptr;
  file->lineNumber = 0;
  file->readColumn = 0;
  file->writeColumn = 0;
  file->flags = TEXTFILE_FLAG_NULL;
  file->keptLines = 0;
  file->markupLine = 0;
  file->html = HtmlState{};
  file->started = false;
  file->pageSource = false;
  file->replay = nullptr;
  file->prefix = nullptr;
}

void CloseFile(TextFile* file) {
  if (file->flags & TEXTFILE_FLAG_NULL) return;
  HostClose(file->stream);
  ReleaseNames(file);
}

void SuppressLinefeeds(TextFile* file) { file->flags |= TEXTFILE_FLAG_CONDENSE; }

void AllowLinefeeds(TextFile* file) {
  file->flags &= static_cast<uint16_t>(~TEXTFILE_FLAG_CONDENSE);
}

// A null file has no stream, so one test covers it on both hot paths.
int GetFileChar(TextFile* file, char* c) {
  HostStream* stream = file->stream;
  if (!stream) return 0;
  int ch;
  do {
    ch = HostGetChar(stream);
    if (ch == HOST_EOF) return 0;
  } while (ch == '\r');
  *c = static_cast<char>(ch);
  if (ch == '\n') {
    StartNextInputLine(file);
  } else {
    ++file->readColumn;
  }
  return 1;
}

int PeekFileChar(TextFile* file, char* c) {
  if (!file->stream) return 0;
  int ch = HostPeekChar(file->stream);
  // Carriage returns are dropped as GetFileChar drops them.
  while (ch == '\r') {
    HostGetChar(file->stream);
    ch = HostPeekChar(file->stream);
  }
  if (ch == HOST_EOF) return 0;
  *c = static_cast<char>(ch);
  return 1;
}

// A line end: both columns start again; a condensed file turns a run of
// line ends into one blank, and none at all at the start of a line.
static void PutLineEnd(TextFile* file) {
  uint32_t column = file->writeColumn;
  ++file->lineNumber;
  file->readColumn = file->writeColumn = 0;
  if (!(file->flags & TEXTFILE_FLAG_CONDENSE)) {
    HostPutChar(file->stream, '\n');
  } else if (column != 0) {
    HostPutChar(file->stream, ' ');
  }
}

int PutFileChar(TextFile* file, char c) {
  if (!file->stream || c == '\r') return 1;
  if (c == '\n') {
    PutLineEnd(file);
  } else {
    ++file->writeColumn;
    HostPutChar(file->stream, static_cast<unsigned char>(c));
  }
  return 1;
}

// The first line end or carriage return in [text, end), or end.
static const char* FindLineBreak(const char* text, const char* end) {
  static constexpr ByteSet BREAKS = [] {
    ByteSet set{};
    MakeByteSet(&set, "\n\r", 2);
    return set;
  }();
  auto* from = reinterpret_cast<const unsigned char*>(text);
  auto* stop = FindFirstOf(&BREAKS, from, reinterpret_cast<const unsigned char*>(end));
  return text + (stop - from);
}

// As PutFileChar for every character, but the runs between line ends and
// carriage returns go to the stream as blocks.
int PutFileText(TextFile* file, const char* text, size_t length) {
  if (!file->stream || !text) return 1;
  const char* end = text + length;
  for (;;) {
    const char* stop = FindLineBreak(text, end);
    if (stop > text) {
      HostWriteRun(file->stream, text, static_cast<size_t>(stop - text));
      file->writeColumn += static_cast<uint32_t>(stop - text);
    }
    if (stop == end) return 1;
    if (*stop == '\n') PutLineEnd(file);
    text = stop + 1;
  }
}

// PutFileBetween's way for a text with line ends or one the buffer has no
// room for.
void PutFileBetweenSlowly(TextFile* file, char open, const char* text, size_t length, char close,
                          bool lineEnds) {
  if (lineEnds) {
    PutFileRun(file, &open, 1);
    PutFileText(file, text, length);
    PutFileRun(file, &close, 1);
    return;
  }
  HostWriteRun(file->stream, &open, 1);
  HostWriteRun(file->stream, text, length);
  HostWriteRun(file->stream, &close, 1);
  file->writeColumn += static_cast<uint32_t>(length + 2);
}

int PutFileString(TextFile* file, const char* format, ...) {
  auto* buffer = static_cast<char*>(AllocMemory(TEXTFILE_FORMAT_BUFFER_SIZE, "textfile"));
  if (!buffer) return 0;
  if (!file->stream) {
    FreeMemory(buffer, "textfile");
    return 1;
  }
  va_list args;
  va_start(args, format);
  int length = std::vsnprintf(buffer, TEXTFILE_FORMAT_BUFFER_SIZE, format, args);
  va_end(args);
  if (length >= 0 && static_cast<size_t>(length) >= TEXTFILE_FORMAT_BUFFER_SIZE) {
    // Too long for the buffer: format it again into a block of its size,
    // so that nothing is cut.
    FreeMemory(buffer, "textfile");
    size_t size = static_cast<size_t>(length) + 1;
    buffer = static_cast<char*>(AllocMemory(size, "textfile"));
    if (!buffer) return 0;
    va_start(args, format);
    std::vsnprintf(buffer, size, format, args);
    va_end(args);
  }
  // A format the run time cannot render writes nothing.
  if (length > 0) PutFileText(file, buffer, static_cast<size_t>(length));
  FreeMemory(buffer, "textfile");
  return 1;
}

uint32_t FileMessageLine(const TextFile* file) {
  return file->markupLine != 0 ? file->markupLine : file->lineNumber;
}

MessagePlace FileLinePlace(const MessageLog* log, const TextFile* file, uint32_t line) {
  const FileReplay* replay = file->replay;
  const char* name = file->name != nullptr ? file->name : "";
  if (replay == nullptr && (file->flags & TEXTFILE_FLAG_UNPLACED)) return {name, nullptr, line};
  if (replay == nullptr) {
    const char* prefix = file->prefix != nullptr ? file->prefix : log != nullptr ? log->prefix : "";
    return {name, prefix, line};
  }
  if (replay->declared.name == nullptr || replay->bodyLine == 0) return {name, nullptr, line};
  return {replay->declared.name, replay->declared.prefix, replay->bodyLine + line - 1};
}

// The notes of a message from inside replayed bodies, innermost first: as
// many as MESSAGE_NOTES hold, the last of them the outermost replay when
// there are more. The count of all replays.
static size_t CollectReplayNotes(const MessageLog* log, const TextFile* file, MessageNote* notes) {
  size_t count = 0;
  for (; file != nullptr && file->replay != nullptr; file = file->replay->usedIn) {
    const FileReplay* replay = file->replay;
    const TextFile* user = replay->usedIn;
    size_t slot = count < MESSAGE_NOTES ? count : MESSAGE_NOTES - 1;
    notes[slot] = {replay->kind, replay->macro, replay->declared,
                   FileLinePlace(log, user, FileMessageLine(user))};
    ++count;
  }
  return count;
}

void PrintFileMessageV(const MessageLog* log, uint16_t severity, const TextFile* file,
                       const char* format, va_list args) {
  if (log != nullptr && severity < log->threshold) return;  // no notes to gather
  if (file == nullptr) {
    PrintMessageV(log, severity, nullptr, 0, format, args);
    return;
  }
  if (file->replay == nullptr) {
    MessagePlace place = FileLinePlace(log, file, FileMessageLine(file));
    PrintNotedMessageV(log, severity, &place, &place, nullptr, 0, format, args);
    return;
  }
  MessageNote notes[MESSAGE_NOTES];
  size_t count = CollectReplayNotes(log, file, notes);
  uint32_t line = FileMessageLine(file);
  MessagePlace at = {file->name != nullptr ? file->name : "", nullptr, line};
  MessagePlace origin = FileLinePlace(log, file, line);
  PrintNotedMessageV(log, severity, &at, &origin, notes, count, format, args);
}

void PrintFileMessage(const MessageLog* log, uint16_t severity, const TextFile* file,
                      const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintFileMessageV(log, severity, file, format, args);
  va_end(args);
}
