// The FILE tag: chooses its form (file information, command output,
// template, include, search path, source time and date, output name) and
// carries out the forms that have no module of their own.
#pragma once

#include <cstddef>

#include "markup/task.h"

// The variable that a FILE TEMPLATE leaves for the file job.
constexpr const char* TEMPLATE_VARIABLE = "__!TEMPLATE FILE~";

constexpr size_t FILE_INFORMATION_SIZE = 128;

MarkupResult HandleFileTag(Task* task, Markup* markup, char** text);
MarkupResult HandleFileInformation(Task* task, Markup* markup, const char* filename, char** text);
MarkupResult HandleFileTemplate(Task* task, Markup* markup);
