// Conditionals: IF, ELSE and /IF keep or drop parts of the source by a
// macro's presence or value. No stack of states: a false branch is read
// ahead and dropped; only the count of open blocks is kept, for the run.
#pragma once

#include "driver/task.h"

enum SkipStop : int {
  SKIP_FAILED = 0,
  SKIP_AT_ELSE = 1,
  SKIP_AT_ENDIF = 2,
};

MarkupResult HandleConditionalTag(Task* task, Markup* markup, char** text);
MarkupResult HandleIfNotTag(Task* task, Markup* markup, char** text);
int SkipConditionalBlock(TextFile* input);

// Forgets every open block, for runs that must not depend on earlier ones.
void ResetOpenBlockCount();
