// SET and UNSET: text macros created and removed in the task's own store.
#pragma once

#include "markup/task.h"

MarkupResult HandleSetTag(Task* task, Markup* markup, char** text);
MarkupResult HandleUnsetTag(Task* task, Markup* markup, char** text);
