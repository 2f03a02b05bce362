// Conditionals: IF, ELSE and /IF keep or drop parts of the source by a
// macro's presence or value. No stack of states: a false branch is read
// ahead and dropped; only the count of open blocks is kept, in the run.
#pragma once

#include "markup/task.h"

enum SkipStop : int {
  SKIP_FAILED = 0,
  SKIP_AT_ELSE = 1,
  SKIP_AT_ENDIF = 2,
};

MarkupResult HandleConditionalTag(Task* task, Markup* markup, char** text);
MarkupResult HandleIfNotTag(Task* task, Markup* markup, char** text);
// Skips the task's input up to the ELSE or /IF of the current block.
int SkipConditionalBlock(Task* task);
