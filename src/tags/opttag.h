// OPT and the option callback: every option change gets its effect here
// (message threshold, markup delimiters, condensed output) and its report.
#pragma once

#include "driver/task.h"

int ApplyOptionChange(const char* name, const char* value, void* userData);
MarkupResult HandleOptTag(Task* task, Markup* markup, char** text);
