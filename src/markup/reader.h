// The markup reader: splits an input into plain text, copied to an output
// as it goes, and the text of each markup, with its kind. The program's
// markup delimiters and the reader's tables for them are a MarkupSyntax,
// which a run keeps in its RunContext.
#pragma once

#include <cstddef>
#include <cstdint>

#include "support/bytescan.h"

struct TextFile;
struct RunContext;

constexpr uint16_t MARKUP_TYPE_HTML = 1;
constexpr uint16_t MARKUP_TYPE_WOX = 2;
constexpr unsigned MARKUP_BUFFER_SIZE = 128;
// The longest markup read: room for inline images and attribute values of
// many megabytes, while a tag that never ends (a stray '<' before a huge
// file) is refused by name instead of taking all memory.
constexpr size_t MARKUP_MAX_LENGTH = size_t{64} << 20;

struct MarkupSyntax {
  char openDelimiter;  // the program's delimiters, '<' and '>' at start
  char closeDelimiter;
  char tableOpen;  // the delimiters the tables were made for; zero before
  char tableClose;
  // The characters that need the reader's own handling where it is.
  ByteSet plainStops;   // in plain text: line ends, '<', '$' and the opening delimiter
  ByteSet markupStops;  // in markup: line ends, quotes, NUL, '$' and the closing characters
};

// A `${NAME}` met in the text of a page, where wox does not expand it: the
// reader keeps the first few between two markups, with their lines, for
// the task loop to look up (outside raw text and program text such as PRE
// and CODE, and never when nothing is written).
constexpr unsigned TEXT_REFERENCES_KEPT = 8;
constexpr size_t TEXT_REFERENCE_NAME_SIZE = 64;

struct TextReference {
  char name[TEXT_REFERENCE_NAME_SIZE];
  uint32_t line;
};

struct TextReferences {
  TextReference kept[TEXT_REFERENCES_KEPT];
  uint16_t count;
};

void InitializeMarkupSyntax(MarkupSyntax* syntax);
// DELIM: "HTML", "SQUARE" or "CURLY" (any case); other values change nothing.
void SetMarkupDelimiters(MarkupSyntax* syntax, const char* value);

// Inline, as the delimiters below: every markup read asks.
inline uint16_t GetMarkupKind(const MarkupSyntax* syntax, char c) {
  uint16_t kind = 0;
  if (c == '<' || c == '>') kind |= MARKUP_TYPE_HTML;
  if (c == syntax->openDelimiter || c == syntax->closeDelimiter) kind |= MARKUP_TYPE_WOX;
  return kind;
}

// 1 with the markup text (tracked memory, the caller's from then on) and its
// kind, 0 at the end of the input, -1 after a reported error. Without an
// output the plain text is passed over.
int ReadNextMarkup(RunContext* run, TextFile* input, TextFile* output, char** text, uint16_t* kind);

// The text of the markup last read, terminated, in a tracked buffer that a
// pass keeps from one markup to the next: it grows to the longest markup
// the pass reads and is released when the pass ends. `capacity` counts the
// terminator's byte; no buffer before the first read.
struct MarkupText {
  char* text;
  size_t capacity;
  size_t length;
  size_t nameLength;  // its first characters up to white space or a '/' after the first
  bool dollar;        // the text holds a '$': it may hold references
  bool lineEnds;      // the text holds a line end
};

void OpenMarkupText(MarkupText* markup);
void CloseMarkupText(MarkupText* markup);
// As ReadNextMarkup, into the buffer, which stays the caller's on every
// path; its text is the markup's only after a 1.
int ReadMarkupInto(RunContext* run, TextFile* input, TextFile* output, MarkupText* markup,
                   uint16_t* kind);

// The one a markup read is offered to before it is handed over: 1 when
// it was carried out there (written back as read, as a rule) and the
// reading may go on to the next.
struct MarkupTaker {
  int (*take)(void* context, uint16_t kind);
  void* context;
};

// As ReadMarkupInto, where every markup the taker carries out is passed
// over: 1 with the first markup that it leaves, or that is read before a
// reference kept from the text (both for the caller to carry out, as
// after ReadMarkupInto), 0 at the end of the input, -1 after a reported
// error. A markup read the character-wise way is handed over untried.
int ReadMarkupPast(RunContext* run, TextFile* input, TextFile* output, MarkupText* markup,
                   uint16_t* kind, const MarkupTaker* taker);

// The delimiters a markup of this kind is written back between.
inline char OpenDelimiterFor(const MarkupSyntax* syntax, uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? syntax->openDelimiter : '<';
}

inline char CloseDelimiterFor(const MarkupSyntax* syntax, uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? syntax->closeDelimiter : '>';
}
