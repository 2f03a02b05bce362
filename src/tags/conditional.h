// Conditionals: IF, ELSE and /IF keep or drop parts of the source by a
// macro's presence or value. No stack of states: a false branch is read
// ahead and dropped; the run keeps the count of blocks open in the page
// and where they started, and the page's end closes them. In strict mode
// the run also keeps the names IFs tested that nothing visible held, and
// the names the page declares, for the check at the page's end.
#pragma once

#include "markup/task.h"

enum SkipStop : int {
  SKIP_FAILED = 0,
  SKIP_AT_ELSE = 1,
  SKIP_AT_ENDIF = 2,
};

MarkupResult HandleConditionalTag(Task* task, Markup* markup, char** text);
MarkupResult HandleIfNotTag(Task* task, Markup* markup, char** text);
// Skips the task's input up to the ELSE or /IF of the current block. The
// markups read past are parsed into the record given, the handler's own,
// which is of no more use by then: its blocks serve them.
int SkipConditionalBlock(Task* task, Markup* record);

// At the end of a page's passes (or of the WOXDEF default file's): with
// report, warns of each IF block still open, at its IF's file and line;
// then no block is open, so the next page starts with none. A page that
// stopped at an error reports nothing: its blocks were cut short.
void EndOpenBlocks(RunContext* run, bool report);

// In strict mode, the names a SET, BLOCK or DEF declares (a DEF's name and
// its OPTION parameters), whether carried out or read past in a branch not
// taken or a body: an IF on one of them is no mistake.
void DeclareMacroName(Task* task, const char* name);
void DeclareMarkupNames(Task* task, const Markup* markup);

// At the end of a page's passes (or of the WOXDEF default file's): with
// report, in strict mode, an error at each IF whose name nothing declared;
// 0 when there was one. Then the check's names are dropped for the next.
int EndIfNameChecks(RunContext* run, bool report);
