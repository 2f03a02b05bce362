// Text files: every file wox reads or writes as text, and the null file.
// A TextFile counts lines for messages, keeps the read and write columns the
// markup reader uses to drop line ends, and can condense line ends to blanks.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#include "platform/host.h"
#include "support/bytescan.h"
#include "support/msg.h"

struct HostStream;

constexpr uint16_t TEXTFILE_FLAG_NULL = 1;
constexpr uint16_t TEXTFILE_FLAG_CONDENSE = 2;
// An input whose name is no file that an editor could open later (a
// command's output, removed once read; the dependency check's display
// name): messages show the name as it is, and a body declared in it has no
// place to name.
constexpr uint16_t TEXTFILE_FLAG_UNPLACED = 4;
// Names that belong to the opener and outlive the file: closing leaves them.
constexpr uint16_t TEXTFILE_FLAG_BORROWED_NAMES = 8;
constexpr size_t TEXTFILE_FORMAT_BUFFER_SIZE = 16384;

// Where the text read into an output stands in the page's HTML, as the
// markup reader must know it: in the content of a raw text element (a
// script, a style, a text area), which holds no markup, inside how many
// svg and math elements, whose element names are theirs, and inside how
// many elements of program text, PRE and CODE (kept by their tags'
// handler).
struct HtmlState {
  uint8_t rawText;        // 0, or which raw text element's content (from 1)
  uint16_t foreignDepth;  // svg and math elements open
  uint16_t sampleDepth;   // PRE and CODE elements open
};

struct TextFile;

// What a file read from a macro's body knows of its replay, for the
// messages from inside it: the macro, where its body was written (the place
// of the tag that declared it, and the line there that the body's first
// line is; name none when not known), and the file whose markup replays it.
struct FileReplay {
  const char* kind;  // "block macro", "metatag"
  const char* macro;
  MessagePlace declared;
  uint32_t bodyLine;
  const TextFile* usedIn;
};

struct TextFile {
  char* name;      // for messages, owned (but see TEXTFILE_FLAG_BORROWED_NAMES)
  char* filename;  // the file opened, '\' form, owned as the name is
  HostStream* stream;
  uint32_t lineNumber;  // counters are wide: long inputs must not wrap them
  uint32_t readColumn;
  uint32_t writeColumn;
  uint16_t flags;
  uint16_t keptLines;        // elements open whose line ends condensing keeps (bits)
  uint32_t markupLine;       // where the markup just read started; 0 while reading
  HtmlState html;            // an output: where its text stands; an input read
                             // without an output: where the reading stands
  bool started;              // an input: its first bytes were looked at
  bool pageSource;           // an input: the page's own source, whose start is the page's
  const FileReplay* replay;  // an input read from a macro's body, else none
  // The way from where wox started to the directory the name is relative
  // to, when that is not the jobs' directory (a response file opened before
  // its directory form changed into the directory); else none.
  const char* prefix;
};

int OpenFile(const char* name, const char* filename, const char* mode, TextFile* file);

// "-" names standard input as a source and standard output as an output.
constexpr const char* STANDARD_STREAM_NAME = "-";
inline bool IsStandardStreamName(const char* name) { return name[0] == '-' && name[1] == '\0'; }
// The page read from standard input, and the page written to standard
// output (an output for CloseOutputFile that is never deleted).
int OpenStandardInput(TextFile* file);
int OpenStandardOutput(TextFile* file);
// Whether an output stores its line ends as CR LF (the default) or LF.
void SetLineEnds(TextFile* file, int crlf);

// The output of a file job, written under a temporary name and put in place
// by CloseOutputFile (the host's outputs): 1, or 0 as OpenFile. With bounds
// (safe mode's tree, resolved), an output placed outside them is refused
// with errno HOST_OUTSIDE_BOUNDS.
int OpenOutputFile(const char* name, const char* filename, TextFile* file,
                   const char* bounds = nullptr);
// Tells, as a progress line, of the directories the output's opening made
// on the way to it, by the name shown for it: "wox: directory "public/a"
// made for "public/a/x.htm"".
void ReportDirectoriesMade(const TextFile* file, const char* shownName);
// Ends the output of a file job. Complete: 1 when the text is stored and in
// place (with what HostCloseOutput tells of the placing), else 0 with
// the system's reason in *error. An incomplete text is kept only with
// keepPartial; otherwise it is deleted and the old file stays.
int CloseOutputFile(TextFile* file, int complete, int keepPartial, int* error,
                    HostPlacing* placing = nullptr);
// 1 when the input is the file that the output writes or will replace; the
// output then leaves that file as it is, whatever happens.
int IsOutputOf(const TextFile* input, TextFile* output);

// A temporary file, reached through the descriptor of its creation; its
// file name is for messages only.
int OpenTempFile(const char* name, const char* filename, int descriptor, const char* mode,
                 TextFile* file);
// A text written into memory alone, under that name for messages; the
// bytes it stored, as a file would hold them, until it is closed (none when
// memory ran out).
int OpenMemoryOutput(const char* name, TextFile* file);
const char* KeptFileText(TextFile* file, size_t* length);
// Text read from bytes in memory as from a file holding them; the names are
// as for OpenFile. The bytes must outlive the file; with a release, the
// file takes over the owner's reference on them once it is open, and
// CloseFile gives it back.
int OpenMemoryFile(const char* name, const char* filename, const char* bytes, size_t length,
                   TextFile* file, HostBytesRelease release = nullptr, void* owner = nullptr);
// As OpenMemoryFile, but the file borrows the names instead of copying
// them: they must outlive it, and the file name be in the '\' form already.
// A replay's names are its own and its body's, which it holds.
int OpenMemoryFileBorrowing(const char* name, const char* filename, const char* bytes,
                            size_t length, TextFile* file, HostBytesRelease release, void* owner);
// Flushes a written file: 0 when every write so far was stored, else the
// system's reason for the first that was not.
int CheckFileWrites(TextFile* file);
void CreateNullWriteFile(TextFile* file);
void CloseFile(TextFile* file);
void SuppressLinefeeds(TextFile* file);
void AllowLinefeeds(TextFile* file);
int GetFileChar(TextFile* file, char* c);
// What a line feed taken from the input does to its place: the next line,
// from its first column, for reading and for writing alike.
inline void StartNextInputLine(TextFile* file) {
  ++file->lineNumber;
  file->readColumn = file->writeColumn = 0;
}
// The next character without reading it; 0 at the end.
int PeekFileChar(TextFile* file, char* c);
int PutFileChar(TextFile* file, char c);
int PutFileText(TextFile* file, const char* text, size_t length);
// As PutFileText, for a run that holds no line end and no carriage return.
// Inline because every run of plain text of every page passes here; a run
// the buffer has room for is copied into it at once.
inline void PutFileRun(TextFile* file, const char* text, size_t length) {
  if (!file->stream || !text) return;
  HostStreamBuffer* buffer = HostBufferOf(file->stream);
  if (static_cast<size_t>(buffer->limit - buffer->put) > length) {
    CopyShortRun(buffer->put, text, length);
    buffer->put += length;
  } else {
    HostWriteRun(file->stream, text, length);
  }
  file->writeColumn += static_cast<uint32_t>(length);
}
// As PutFileChar of a line end. Inline because every line end of a
// page's text passes here; a condensed file takes PutFileChar's way.
inline void PutFileLineEnd(TextFile* file) {
  if (!file->stream) return;
  if (file->flags & TEXTFILE_FLAG_CONDENSE) {
    PutFileChar(file, '\n');
    return;
  }
  ++file->lineNumber;
  file->readColumn = file->writeColumn = 0;
  HostPutLineEnd(file->stream);
}
// As PutFileText of the text between the two characters, which are no line
// ends: a markup written back between its delimiters. Without lineEnds
// the text holds no line end and no carriage return, and is copied without
// a look for them.
void PutFileBetweenSlowly(TextFile* file, char open, const char* text, size_t length, char close,
                          bool lineEnds);
// Inline because most markups are written back so: with room in the
// buffer, one bound check and one copy for the three.
inline void PutFileBetween(TextFile* file, char open, const char* text, size_t length, char close,
                           bool lineEnds) {
  if (!file->stream || !text) return;
  HostStreamBuffer* buffer = HostBufferOf(file->stream);
  if (lineEnds || static_cast<size_t>(buffer->limit - buffer->put) <= length + 2) {
    PutFileBetweenSlowly(file, open, text, length, close, lineEnds);
    return;
  }
  unsigned char* put = buffer->put;
  put[0] = static_cast<unsigned char>(open);
  CopyShortRun(put + 1, text, length);
  put[length + 1] = static_cast<unsigned char>(close);
  buffer->put = put + length + 2;
  file->writeColumn += static_cast<uint32_t>(length + 2);
}
int PutFileString(TextFile* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

// A message about the file's current line (its display name and line
// number), or, right after a markup was read, the line where it started;
// with none, about no file.
void PrintFileMessage(const MessageLog* log, uint16_t severity, const TextFile* file,
                      const char* format, ...) __attribute__((format(printf, 4, 5)));
void PrintFileMessageV(const MessageLog* log, uint16_t severity, const TextFile* file,
                       const char* format, va_list args);
// The line a message about the file names: where the markup just read
// started, else the current line.
uint32_t FileMessageLine(const TextFile* file);
// Where a line of the file was written: in a body, the place in the file
// the body came from when that is known, else the body's own line under
// its name, which is no file's; in a file, its line, with its own prefix
// or the log's.
MessagePlace FileLinePlace(const MessageLog* log, const TextFile* file, uint32_t line);
