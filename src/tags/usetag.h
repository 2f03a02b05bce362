// USE: a text macro's value in place of the tag, or a block macro's body
// replayed as source, with parameters in a local context.
#pragma once

#include "driver/task.h"

MarkupResult HandleUseTag(Task* task, Markup* markup, char** text);

// Makes a local context holding the attributes from `first` on as text
// macros: 1, or 0 when the context cannot be made and -1 when a variable
// cannot be stored (nothing is held then).
int FillLocalContext(VarStore* context, const Markup* markup, unsigned first);
