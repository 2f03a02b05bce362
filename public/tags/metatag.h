// Metatags: a tag named like a DEF macro is replaced by a replay of the
// macro's body, its attributes handed in as parameters; UNDEF removes them.
#pragma once

#include "markup/task.h"

// Parameter names of an OPTION text beyond this many are not looked at.
constexpr unsigned MAX_METATAG_PARAMETERS = 256;

MarkupResult ProcessMetatag(Task* task, Markup* markup);
MarkupResult HandleUndefTag(Task* task, Markup* markup, char** text);
