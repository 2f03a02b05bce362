// Macro expansion inside markup: '${NAME}' anywhere in a text, '$NAME' as
// the end of a text, '$$' for one '$'. The tag, each attribute name and each
// value are expanded on their own, through the task's variable stores.
#pragma once

#include <cstddef>
#include <cstdint>

struct Task;
struct Markup;

constexpr size_t MACRO_TEXT_SIZE = 512;
constexpr size_t MACRO_NAME_LIMIT = 256;
constexpr size_t MACRO_VALUE_LIMIT = 512;

// Replacements in one text are bounded, so that a macro that refers to
// itself ends with an error instead of expanding for ever.
constexpr unsigned MAX_MACRO_REPLACEMENTS = 10000;

int ExpandMarkupMacros(Task* task, Markup* markup);
int ExpandMacroText(Task* task, const char* text, char* buffer, size_t limit, uint16_t* quoted,
                    uint16_t* count);
