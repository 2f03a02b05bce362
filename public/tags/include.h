// FILE INCLUDE: another file processed as source into the same output, found
// under its name or along the include search path (in a site run, beside
// the including file first), with parameters in a local context. The
// search path lasts for the run, in its RunContext.
#pragma once

#include <cstddef>

#include "markup/task.h"

// The run's include search path: ';'-separated directories, set by FILE
// SEARCH (cut to INCLUDE_PATH_SIZE - 1 characters).
void SetIncludeSearchPath(RunContext* run, const char* path);
MarkupResult HandleFileInclude(Task* task, Markup* markup);
int FindIncludeFile(const RunContext* run, const char* name, char* result, size_t size);
