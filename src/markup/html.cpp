// Markup records. A parse cuts one private copy of the tag text in place and
// copies each piece once into the record; a rebuild measures the record and
// writes it into a single block.
#include "markup/html.h"

#include <cstring>

#include "support/strings.h"
#include "support/suballoc.h"

// Space, tab, LF, VT, FF and CR; bytes 128 to 255 are ordinary characters.
static bool IsWhitespace(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u == ' ' || (u >= 9 && u <= 13);
}

static char* SkipWhitespace(char* position) {
  while (IsWhitespace(*position)) position++;
  return position;
}

static char* FindWhitespace(char* position) {
  while (*position != '\0' && !IsWhitespace(*position)) position++;
  return position;
}

static int InitializeMarkupAttribute(MarkupAttribute* attribute, const char* name,
                                     const char* value, uint16_t quoted) {
  char* nameCopy = DuplicateString(name);
  if (nameCopy == nullptr) return 0;
  char* valueCopy = nullptr;
  if (value != nullptr) {
    valueCopy = DuplicateString(value);
    if (valueCopy == nullptr) {
      FreeMemory(nameCopy, "html");
      return 0;
    }
  }
  attribute->name = nameCopy;
  attribute->value = valueCopy;
  attribute->quoted = quoted;
  return 1;
}

static void DestroyMarkupAttribute(MarkupAttribute* attribute) {
  FreeMemory(attribute->name, "html");
  attribute->name = nullptr;
  if (attribute->value != nullptr) {
    FreeMemory(attribute->value, "html");
    attribute->value = nullptr;
  }
}

// Reads the attributes that follow the tag. `p` stands just behind the
// white space character that ended the tag. Returns 0 when an attribute
// cannot be added; the caller then empties the record.
static int ParseAttributes(char* p, bool comment, Markup* markup) {
  while (*p != '\0') {
    p = SkipWhitespace(p);
    if (comment) {
      // The rest of a comment is kept whole, as one name without a value.
      return AddAttributeToMarkup(markup, p, nullptr, 0);
    }
    if (*p == '\0') break;

    char* name = p;
    while (*p != '\0' && *p != '=' && !IsWhitespace(*p)) p++;
    char* value = nullptr;
    uint16_t quoted = 0;
    if (*p != '\0') {
      char ender = *p;
      *p++ = '\0';
      p = SkipWhitespace(p);
      // After white space the name has no value: a '=' that follows starts
      // the next attribute.
      if (ender == '=' && *p != '\0') {
        if (*p == '"') {
          p++;
          if (*p != '\0') {
            value = p;
            quoted = 1;
            while (*p != '\0' && *p != '"') p++;
            if (*p != '\0') *p++ = '\0';
          }
        } else {
          value = p;
          p = FindWhitespace(p);
          if (*p != '\0') *p++ = '\0';
        }
      }
    }
    if (!AddAttributeToMarkup(markup, name, value, quoted)) return 0;
  }
  return 1;
}

int PlaintextToMarkup(const char* text, Markup* markup) {
  if (text == nullptr || *text == '\0') return 0;
  char* copy = DuplicateString(text);
  if (copy == nullptr) return 0;
  markup->tag = nullptr;
  markup->attributeCount = 0;

  int result = 1;
  char* p = SkipWhitespace(copy);
  if (*p != '\0') {
    bool comment = p[0] == '!' && p[1] == '-' && p[2] == '-';
    char* end = FindWhitespace(p);
    bool more = *end != '\0';
    *end = '\0';
    markup->tag = DuplicateString(p);
    if (markup->tag == nullptr) {
      result = 0;
    } else if (more && !ParseAttributes(end + 1, comment, markup)) {
      DestroyMarkupStruct(markup);
      result = 0;
    }
  }
  FreeMemory(copy, "html");
  return result;
}

// Length of an attribute's piece of the rebuilt text: " name", " name=value"
// or " name=\"value\"".
static size_t AttributeLength(const MarkupAttribute* attribute) {
  size_t length = 1 + (attribute->name != nullptr ? strlen(attribute->name) : 0);
  if (attribute->value != nullptr) {
    length += 1 + strlen(attribute->value);
    if (attribute->quoted != 0) length += 2;
  }
  return length;
}

static char* AppendText(char* out, const char* text) {
  if (text == nullptr) return out;
  size_t length = strlen(text);
  memcpy(out, text, length);
  return out + length;
}

int MarkupToPlaintext(const Markup* markup, char** text) {
  // A record without a tag rebuilds from its attributes alone: the empty
  // text for markup of white space only.
  size_t total = (markup->tag != nullptr ? strlen(markup->tag) : 0) + 1;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    total += AttributeLength(&markup->attributes[i]);
  }
  char* result = static_cast<char*>(AllocMemory(total, "html"));
  if (result == nullptr) return 0;

  char* out = AppendText(result, markup->tag);
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const MarkupAttribute* attribute = &markup->attributes[i];
    // An attribute with neither name nor value (a '=' or white space at the
    // end of a markup) would leave only a trailing blank, which reads back
    // as nothing: it is not written, so that rebuilt text rebuilds to itself.
    if (attribute->name[0] == '\0' && attribute->value == nullptr) continue;
    *out++ = ' ';
    out = AppendText(out, attribute->name);
    if (attribute->value == nullptr) continue;
    *out++ = '=';
    if (attribute->quoted != 0) *out++ = '"';
    out = AppendText(out, attribute->value);
    if (attribute->quoted != 0) *out++ = '"';
  }
  *out = '\0';
  *text = result;
  return 1;
}

void DestroyMarkupStruct(Markup* markup) {
  FreeMemory(markup->tag, "html");
  markup->tag = nullptr;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    DestroyMarkupAttribute(&markup->attributes[i]);
  }
  markup->attributeCount = 0;
}

int IsMarkupTag(const Markup* markup, const char* name) {
  if (markup->tag == nullptr || name == nullptr) return 0;
  return NamesEqual(markup->tag, name) ? 1 : 0;
}

int MarkupAttributeIndex(const Markup* markup, const char* name) {
  if (name == nullptr) return -1;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const char* attributeName = markup->attributes[i].name;
    if (attributeName != nullptr && NamesEqual(attributeName, name)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

int IsAttributeInMarkup(const Markup* markup, const char* name) {
  return MarkupAttributeIndex(markup, name) >= 0 ? 1 : 0;
}

const char* MarkupAttributeValue(const Markup* markup, const char* name) {
  int index = MarkupAttributeIndex(markup, name);
  return index >= 0 ? markup->attributes[index].value : nullptr;
}

MarkupAttribute* GetMarkupAttribute(Markup* markup, unsigned position) {
  return position < markup->attributeCount ? &markup->attributes[position] : nullptr;
}

int AddAttributeToMarkup(Markup* markup, const char* name, const char* value, uint16_t quoted) {
  if (name == nullptr || markup->attributeCount >= MARKUP_MAX_ATTRIBUTES) return 0;
  if (!InitializeMarkupAttribute(&markup->attributes[markup->attributeCount], name, value,
                                 quoted)) {
    return 0;
  }
  markup->attributeCount++;
  return 1;
}

int ChangeMarkupTag(Markup* markup, const char* text) {
  FreeMemory(markup->tag, "html");
  markup->tag = text != nullptr ? DuplicateString(text) : nullptr;
  return markup->tag != nullptr ? 1 : 0;
}

int ChangeAttributeName(MarkupAttribute* attribute, const char* text) {
  FreeMemory(attribute->name, "html");
  attribute->name = text != nullptr ? DuplicateString(text) : nullptr;
  return attribute->name != nullptr ? 1 : 0;
}

int ChangeAttributeValue(MarkupAttribute* attribute, const char* text, uint16_t quoted) {
  FreeMemory(attribute->value, "html");
  attribute->value = nullptr;
  if (text != nullptr) {
    attribute->value = DuplicateString(text);
    if (attribute->value == nullptr) return 0;
  }
  attribute->quoted = quoted;
  return 1;
}
