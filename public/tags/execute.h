// FILE EXECUTE: a command line run through the command interpreter, its
// result file processed as source into the output, then deleted.
#pragma once

#include <cstddef>

#include "markup/task.h"

// A command line, with the redirection to its result file, must fit here;
// a longer one is refused and never run in part.
constexpr size_t COMMAND_LINE_SIZE = 1024;

MarkupResult HandleFileExecute(Task* task, Markup* markup);
