// Markup records: one tag parsed into its name and attributes, questions
// about it, changes to it, and the normalised text it is rebuilt into.
// Every markup of every input, wox's own and ordinary HTML, passes here.
#pragma once

#include <cstddef>
#include <cstdint>

// A text of a record is owned, a block of its own, or lies in the record's
// storage (the `InStorage` flags), which is released with the record.
// How a value is written: bare, between double quotes or between single
// quotes, as it was read.
constexpr uint16_t VALUE_UNQUOTED = 0;
constexpr uint16_t VALUE_DOUBLE_QUOTED = 1;
constexpr uint16_t VALUE_SINGLE_QUOTED = 2;

struct MarkupAttribute {
  char* name;       // may be empty
  char* value;      // or none
  uint16_t quoted;  // VALUE_...
  bool nameInStorage;
  bool valueInStorage;
};

struct Markup {
  char* tag;  // or none
  uint32_t attributeCount;
  bool tagInStorage;
  MarkupAttribute* attributes;  // pool memory for attributeCapacity of them, or none
  uint32_t attributeCapacity;
  char* storage;  // the texts the record was parsed from, its pieces in them, or none
  size_t storageCapacity;
  // The record rebuilds into the very text it was parsed from: set by a
  // parse, cleared by every change and every writable look at an attribute.
  bool asRead;
};

// A record of its own for one markup: every text is owned.
int PlaintextToMarkup(const char* text, Markup* markup);
int MarkupToPlaintext(const Markup* markup, char** text);
void DestroyMarkupStruct(Markup* markup);

// A record used for markup after markup (a pass's own): its storage grows
// to the longest markup parsed and is kept until the record is closed, so a
// parse reserves nothing once it has room. Empty it after each markup.
void OpenMarkupRecord(Markup* markup);
int ParseMarkupInto(Markup* markup, const char* text, size_t length);
void ClearMarkupRecord(Markup* markup);
void CloseMarkupRecord(Markup* markup);
// What a parse of a terminated text would find, without a parse: the
// length of its tag name (0 when the text is empty or starts with white
// space), of which the first `known` characters are known to be no white
// space, and, given that length, whether the record would rebuild into the
// very text (the asRead a parse sets).
size_t ParsedTagLength(const char* text, size_t known);
bool RebuildsAsRead(const char* text, size_t tagLength);
// A rebuilt text between its delimiters, in a buffer of the caller's that
// grows to fit and is released with CloseRebuiltText.
struct RebuiltText {
  char* text;
  size_t length;
  size_t capacity;  // counts the terminator's byte
};

void OpenRebuiltText(RebuiltText* rebuilt);
void CloseRebuiltText(RebuiltText* rebuilt);
// 0 when the buffer cannot grow, which leaves it as it was.
int RebuildMarkupInto(const Markup* markup, char open, char close, RebuiltText* rebuilt);
int IsMarkupTag(const Markup* markup, const char* name);
int IsAttributeInMarkup(const Markup* markup, const char* name);
const char* MarkupAttributeValue(const Markup* markup, const char* name);
int MarkupAttributeIndex(const Markup* markup, const char* name);
MarkupAttribute* GetMarkupAttribute(Markup* markup, unsigned position);
int AddAttributeToMarkup(Markup* markup, const char* name, const char* value, uint16_t quoted);
int ChangeMarkupTag(Markup* markup, const char* text);
int ChangeAttributeName(MarkupAttribute* attribute, const char* text);
int ChangeAttributeValue(MarkupAttribute* attribute, const char* text, uint16_t quoted);
