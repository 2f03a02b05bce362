// Macro expansion inside markup: '${NAME}' anywhere in a text, '$NAME' as
// the end of a text, '$$' for one '$'. The tag, each attribute name and each
// value are expanded on their own, through the task's variable stores.
#pragma once

#include <cstddef>
#include <cstdint>

struct Task;
struct Markup;

// Replacements in one text are bounded, so that a macro that refers to
// itself ends with an error instead of expanding for ever; so is the length
// of the text, the longest markup, so that a few references to a long value
// cannot fill memory.
constexpr unsigned MAX_MACRO_REPLACEMENTS = 10000;
constexpr size_t MAX_EXPANSION_LENGTH = size_t{64} << 20;

// The text being expanded, in tracked memory that grows to fit; owned by
// the caller, released with FreeExpansion.
struct Expansion {
  char* text;
  size_t length;
  size_t capacity;
};

int ExpandMarkupMacros(Task* task, Markup* markup);
// As ExpandMarkupMacros, in an expansion of the caller's that is kept from
// one markup to the next (a pass's own) and released with FreeExpansion.
int ExpandMarkupMacrosIn(Task* task, Markup* markup, Expansion* expansion);
// 1 with the expanded text in the expansion when count is not 0 (the text
// is then whole, never cut), 0 after a reported error.
int ExpandMacroText(Task* task, const char* text, Expansion* expansion, uint16_t* quoted,
                    uint16_t* count);
void FreeExpansion(Expansion* expansion);
