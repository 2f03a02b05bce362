// The record of a pass and the record of a run. A Task is one pass of the
// task loop over an input; every pass of a run reaches the RunContext, which
// holds all the state that lasts from one file job to the next.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/filecache.h"
#include "markup/inputs.h"
#include "markup/reader.h"
#include "options/option.h"
#include "platform/host.h"
#include "support/msg.h"
#include "vars/varstore.h"

struct TextFile;
struct Markup;
struct KeptPasses;

constexpr size_t INCLUDE_PATH_SIZE = 1024;
// A temporary name holds the TEMP directory, which on this host is often
// longer than a 64-character file name; it fits a variable's value.
constexpr size_t TEMP_NAME_SIZE = 512;
// The resolved root of safe mode's tree, as long as the host's names.
constexpr size_t TREE_ROOT_SIZE = 4096;

constexpr unsigned REPLACED_ELEMENT_WORDS = 2;  // bits for the HTML elements

// The open IF blocks whose place is kept for the report at the end of the
// page: the outermost ones; blocks nested deeper are only counted.
constexpr unsigned OPEN_IF_PLACES = 8;
// A longer file name keeps its end, after "...".
constexpr size_t OPEN_IF_NAME_SIZE = 256;

// Where an open IF block started: the name of its file and its line.
struct IfPlace {
  char file[OPEN_IF_NAME_SIZE];
  uint32_t line;
  bool named;  // the name is a file's (else a body's, which takes no prefix)
};

// Strict mode's check of the names IFs test: the names tested while nothing
// of that name was visible, each with its first IF's place, in tracked
// memory that grows to fit, and the names the page's build declared (by
// SET, BLOCK, DEF and a DEF's OPTION, carried out or only read past) in a
// store made at the first. Both end with the page.
constexpr size_t UNDECLARED_NAME_SIZE = 128;

struct UndeclaredIf {
  char name[UNDECLARED_NAME_SIZE];
  IfPlace place;
};

struct IfNameChecks {
  UndeclaredIf* tested;  // none before the first
  uint32_t count;
  uint32_t capacity;
  bool declaring;     // the store of declared names is made
  bool incomplete;    // a name could not be kept: nothing is reported
  VarStore declared;  // the names declared, while declaring
};

// What an image file was found to measure, remembered by its status (which
// file, its size and times), so that an IMG of a file met before and
// unchanged since costs one status call.
struct ImageMeasure {
  HostFileStamp stamp;
  uint32_t width;
  uint32_t height;
  bool known;  // else "unable to determine" is said again
};

// The measures the IMG tag remembers in a run: a fixed ring, the oldest goes.
constexpr size_t IMAGE_MEASURES = 256;
struct ImageMeasures {
  ImageMeasure slots[IMAGE_MEASURES];  // the first `filled` hold measures
  size_t filled;
  size_t next;  // the slot the next measure takes
};

// Everything a run keeps between its file jobs, in one place: what the
// tags, the reader and the messages of every pass share. Made by the
// program run (and by each test or fuzz run), ended with it.
//
// What stays outside it is per process by nature, one for the process
// whichever run it serves:
// - the journal of the parallel build (platform/journal): a worker process
//   has its own, active only while it builds a page ahead of its turn;
// - the standard-input flag (platform/host): the process's standard input
//   is taken once, by the page read from it, and a command then reads none;
// - the console buffer and its capture (platform/console), in front of the
//   process's standard output;
// - the interrupt flag (platform/interrupt), raised by a signal to the
//   process;
// - the memory pool (support/suballoc), which every block of the process
//   comes from, and the access observer (platform/access) with the
//   directories it resolved, installed around the page being recorded.
struct RunContext {
  MessageLog messages;   // the threshold of OPT QUIET
  OptionSet options;     // the global options and a job's own
  MarkupSyntax syntax;   // the program's delimiters (OPT DELIM) and the reader's tables
  VarStore globalStore;  // the macros of the WOXDEF default file, seen by every job
  char includeSearchPath[INCLUDE_PATH_SIZE];  // FILE SEARCH; ';'-separated directories
  // The IF blocks open in the current page (or the WOXDEF default file's
  // pass), with the places of the first OPEN_IF_PLACES; none between pages.
  uint16_t openBlocks;
  IfPlace openIfs[OPEN_IF_PLACES];
  char tempDirectory[TEMP_NAME_SIZE];  // chosen at the first temporary file; empty before
  // Safe mode's bounds, resolved: where the run started, or the tree named
  // by -SAFE=DIR or the WOXDEF default file's OPT SAFE=DIR.
  char treeRoot[TREE_ROOT_SIZE];
  bool treeNamed;  // by -SAFE=DIR or OPT SAFE=DIR, not taken from the start
  // Where wox started, resolved: the names it gives (GNU messages,
  // dependency files) are relative to it, whatever tree safe mode has.
  char startDirectory[TREE_ROOT_SIZE];
  // Site mode: the output tree, resolved as far as it exists; outputs are
  // bounded by it in safe mode. Empty in every other run.
  char outputRoot[TREE_ROOT_SIZE];
  // Site mode: the site's source tree, absolute, without a trailing '/';
  // empty in every other run. Names read by a site's pages are looked for
  // from it and from the file that names them.
  char siteRoot[TREE_ROOT_SIZE];
  // The refusals of safe mode met in the page being built; any fails it.
  uint32_t pageRefusals;
  // A bit for each hash of a DEF name declared in the run, never cleared: a
  // tag whose bit is clear names no metatag, and needs no look-up.
  uint64_t metatagNames;
  // A bit for each HTML element a DEF of the run has taken, so that the
  // warning that every such element will be replaced is given once.
  uint64_t replacedElements[REPLACED_ELEMENT_WORDS];
  // The `${NAME}` the reader met in the text since the last markup.
  TextReferences textReferences;
  IfNameChecks ifNames;  // strict mode's, for the current page
  // Test-only, for runs on input that may ask for anything: no command runs
  // and only names below the current directory are deleted.
  bool sandboxed;
  // The run's caches, last: the fields above are the ones every pass reads.
  FileCache fileCache;          // includes, templates and default files kept
  ImageMeasures imageMeasures;  // what the IMG tag found images to measure
};

// Sets every part to its state at the start of a run, the file cache and
// the image measures empty; the option store and the global store are made
// by the program run, which can fail. The program run releases the cache.
void InitializeRunContext(RunContext* run);

struct Task {
  TextFile* infile;
  TextFile* outfile;
  VarStore* varStore;          // the innermost store of the pass
  const char* sourceFilename;  // the file job's source, in every pass of the job
  RunContext* run;
  VarStore* altTextStore;  // the file job's ALT texts; none outside a job
  uint16_t depth;          // passes this one is nested in
  Task* outermost;         // the pass at depth 0; none in that pass itself
  uint32_t nestedPasses;   // at depth 0: nested passes made for the current markup
  KeptPasses* keptPasses;  // at depth 0: buffers its nested passes use in turn, or none
};

// An outermost pass of the run over an input into an output.
Task OutermostTask(RunContext* run, TextFile* input, TextFile* output, VarStore* store,
                   const char* sourceFilename, VarStore* altTextStore);
// A pass nested in the parent's over another input, into the same output.
Task ChildTask(Task* parent, TextFile* input, VarStore* store);

enum MarkupResult : int16_t {
  MARKUP_OKAY = 0,
  DISCARD_MARKUP = 2,
  MARKUP_REPLACED = 3,
  MARKUP_ERROR = -1,
};

using TagHandler = MarkupResult (*)(Task* task, Markup* markup, char** text);

struct TagEntry {
  const char* tag;
  uint16_t kindMask;
  TagHandler handler;
};

// A message of the pass about the line of a file (the pass's input, as a
// rule), or with none about no file.
void PrintMessage(const Task* task, uint16_t severity, const TextFile* file, const char* format,
                  ...) __attribute__((format(printf, 4, 5)));
