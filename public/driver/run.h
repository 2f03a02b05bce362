// The program run: the command line, the default file named by WOXDEF,
// response files and the exit code. A ProgramRun holds the run's state:
// the RunContext that every pass reaches, and the driver's own.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/buildlog.h"
#include "driver/depfile.h"
#include "driver/record.h"
#include "driver/site.h"
#include "driver/watchbuild.h"
#include "markup/task.h"
#include "platform/host.h"

struct TextFile;

constexpr size_t FILENAME_SIZE = 64;
// The longest response-file line, in characters: names on this host are
// long. A longer line is refused whole.
constexpr size_t RESPONSE_LINE_LENGTH = 4096;
// The host's current directory is longer than the design's 64 characters
// as a rule, so it is held in a buffer of the host's size.
constexpr size_t DIRECTORY_SIZE = 4096;

// Response files may nest this deep; deeper means one names itself.
constexpr unsigned MAX_RESPONSE_DEPTH = 16;

// A file the run reads while its jobs run, by its identity (its name may be
// relative to a directory left since): no job may write it.
struct RunInput {
  const char* name;  // none: no file
  HostFileStatus status;
};

struct ProgramRun {
  RunContext context;
  char defaultFilename[DIRECTORY_SIZE];  // WOXDEF's file, whole, or empty
  char defaultFilePath[DIRECTORY_SIZE];  // the same, absolute: it outlasts a change of directory
  RunInput defaultFile;
  RunInput responseFiles[MAX_RESPONSE_DEPTH];  // the response files being read, outermost first
  unsigned responseDepth;
  DepfileMode depfileMode;            // -DEPFILE: none, beside each output, or named
  char depfileName[DIRECTORY_SIZE];   // -DEPFILE=NAME: the name, absolute
  const char* depfileGiven;           // and as given, for messages
  const char* directory;              // -DIRECTORY=DIR: where the jobs run, or none
  unsigned jobs;                      // -JOBS: pages of a response file built at once
  BuildLog log;                       // the last build of each output
  char pagePrefix[DIRECTORY_SIZE];    // the way from where wox started to the jobs' directory
  bool pagePrefixKnown;               // found since the directory last changed
  char jobDirectory[DIRECTORY_SIZE];  // the jobs' directory, absolute, when known
  bool jobDirectoryKnown;
  PageRecord record;             // the page being built, or the last one
  PageRecord defaultRecord;      // what the default file's pass read, part of every page's
  bool keepGoing;                // -KEEPGOING: a line that fails does not end the run
  uint32_t failures;             // lines that failed and were gone past
  WatchOptions watch;            // -WATCH, -SERVE
  SiteOptions site;              // -SITE, -OUTPUT and the extensions: site mode
  const WatchBuild* watchBuild;  // a build the watch started, or none
};

int RunProgram(int argc, char** argv);
// A run of its own from the arguments, as the program makes one after its
// banner: a build the watch started (none: the program's own run); the
// exit code.
int RunFromArguments(int argc, char** argv, const WatchBuild* build);

// Sets up a run as the program run does before it reads its files: every
// state at its start, the options at their defaults and the global store.
// 0 when memory runs out (nothing is held then). EndProgramRun ends it,
// with the files the run kept in memory.
int StartProgramRun(ProgramRun* run);
void EndProgramRun(ProgramRun* run);

// What WOXDEF names: 0 nothing (unset, empty, or a file that does not
// exist), 1 a file, its name whole in the buffer, or -1 a name that cannot
// be looked up (too long for the buffer, a directory on the way that may
// not be searched), with the system's reason.
int GetDefaultFilename(char* buffer, size_t size, int* reason);
// 1 when the default file ran whole or there is none; 0 when it cannot be
// opened or its pass failed (reported): the run must not go on without the
// settings it holds.
int ProcessDefaultFile(ProgramRun* run);
int ProcessResponseFile(ProgramRun* run, const char* name);

// How reading one response-file line ended: a line (whole, in a buffer of
// RESPONSE_LINE_LENGTH + 1), the end of the file or an empty line, or a
// line too long (passed over); and the number of the line read (the file's
// count has moved past its line end).
enum class ResponseLine { READ, END, TOO_LONG };
ResponseLine ReadResponseLine(TextFile* file, char* line, uint32_t* lineNumber);
// The end of the lines as the sequential reading meets it: the warning for
// lines after an empty one, or the error for a line too long; the result.
int EndResponseLines(ProgramRun* run, TextFile* file, ResponseLine read);
// One line (cut in place) of that number: its options applied, then its
// page or the response file it names; 1 when it did what it asks or asks
// nothing. Its messages name its file and that line.
int ProcessResponseLine(ProgramRun* run, TextFile* file, char* line, uint32_t lineNumber);
// The lines of a response file open as the file, read and carried out as
// those of a response file named on the command line are; 1 when all did.
int RunResponseLines(ProgramRun* run, TextFile* file);
// Whether a word of the command line or of a response file holds options.
bool IsOptionArgument(const char* word);
// A line's result as the reading of its file takes it: with -KEEPGOING a
// failed line is counted and the reading goes on (1), unless the run was
// interrupted; else the result as it is.
int KeepGoing(ProgramRun* run, int result);

// The next word of a response-file line, cut in place at *cursor: blanks
// and tabs part words, and a word that begins with '"' runs to the next
// '"' (without the quotes; it may hold blanks, and is always a name, never
// an option or a comment). None at the end of the line.
struct ResponseWord {
  char* text;
  bool quoted;
};
bool NextResponseWord(char** cursor, ResponseWord* word);

// Applies the option words of a response-file line (cut in place) and
// gives its first two file names, or none; further names are warned about.
void ReadResponseWords(ProgramRun* run, TextFile* file, char* line, const char** first,
                       const char** second);

// 1 when the file is the default file or a response file being read, with
// what it is and its name; a job must not write it.
int IsRunInput(const ProgramRun* run, const HostFileStatus& file, const char** role,
               const char** name);
