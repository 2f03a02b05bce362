// The markup reader: splits an input into plain text, copied to an output
// as it goes, and the text of each markup, with its kind. Owns the
// program's markup delimiters.
#pragma once

#include <cstdint>

struct TextFile;

constexpr uint16_t MARKUP_TYPE_HTML = 1;
constexpr uint16_t MARKUP_TYPE_WOX = 2;
constexpr unsigned MARKUP_BUFFER_SIZE = 128;
constexpr unsigned MARKUP_BUFFER_GROWTH = 32;

extern char MarkupOpenDelimiter;
extern char MarkupCloseDelimiter;

uint16_t GetMarkupKind(char c);

// 1 with the markup text (tracked memory, the caller's from then on) and its
// kind, 0 at the end of the input, -1 after a reported error. Without an
// output the plain text is passed over.
int ReadNextMarkup(TextFile* input, TextFile* output, char** text, uint16_t* kind);

// The delimiters a markup of this kind is written back between.
char OpenDelimiterFor(uint16_t kind);
char CloseDelimiterFor(uint16_t kind);
