// OPT and the option callback: every option change gets its effect here
// (message threshold, markup delimiters, condensed output) and its report.
#pragma once

#include "markup/task.h"

// The option callback; userData is the Task the change is made in. A task
// without an input (the command line, a response file) gets the effects
// but no messages.
int ApplyOptionChange(const char* name, const char* value, void* userData);
MarkupResult HandleOptTag(Task* task, Markup* markup, char** text);

// The attributes of an OPT tag as option words: NAME, or NAME=VALUE.
int ParseMarkupOptions(OptionSet* options, const Markup* markup, OptionCallback callback,
                       void* userData);
