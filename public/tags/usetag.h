// USE: a text macro's value in place of the tag, or a block macro's body
// replayed as source, with parameters in a local context.
#pragma once

#include "markup/task.h"

MarkupResult HandleUseTag(Task* task, Markup* markup, char** text);
