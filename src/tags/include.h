// FILE INCLUDE: another file processed as source into the same output, found
// under its name or along the include search path, with parameters in a
// local context. Owns the search path, which lasts for the run.
#pragma once

#include <cstddef>

#include "driver/task.h"

constexpr size_t INCLUDE_PATH_SIZE = 1024;

// The include search path: ';'-separated directories, set by FILE SEARCH.
void SetIncludeSearchPath(const char* path);
MarkupResult HandleFileInclude(Task* task, Markup* markup);
int FindIncludeFile(const char* name, char* result, size_t size);
