// Markup records: one tag parsed into its name and attributes, questions
// about it, changes to it, and the normalised text it is rebuilt into.
// Every markup of every input, wox's own and ordinary HTML, passes here.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint16_t MARKUP_MAX_ATTRIBUTES = 32;

struct MarkupAttribute {
  char* name;   // owned, may be empty
  char* value;  // owned, or none
  uint16_t quoted;
};

struct Markup {
  char* tag;  // owned, or none
  uint16_t attributeCount;
  MarkupAttribute attributes[MARKUP_MAX_ATTRIBUTES];
};

int PlaintextToMarkup(const char* text, Markup* markup);
int MarkupToPlaintext(const Markup* markup, char** text);
void DestroyMarkupStruct(Markup* markup);
int IsMarkupTag(const Markup* markup, const char* name);
int IsAttributeInMarkup(const Markup* markup, const char* name);
const char* MarkupAttributeValue(const Markup* markup, const char* name);
int MarkupAttributeIndex(const Markup* markup, const char* name);
MarkupAttribute* GetMarkupAttribute(Markup* markup, unsigned position);
int AddAttributeToMarkup(Markup* markup, const char* name, const char* value, uint16_t quoted);
int ChangeMarkupTag(Markup* markup, const char* text);
int ChangeAttributeName(MarkupAttribute* attribute, const char* text);
int ChangeAttributeValue(MarkupAttribute* attribute, const char* text, uint16_t quoted);
