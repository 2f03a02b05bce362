// Markup records. A parse reads a private copy of the tag text once and
// copies each piece into the record by its length, or, for a reused record,
// copies the text into the record's storage and ends each piece there; a
// rebuild measures the record and writes it into a single block.
#include "markup/html.h"

#include <cstring>

#include "support/strings.h"
#include "support/suballoc.h"

// What ends a piece of a markup, by character: the terminator, white space
// (space, tab, LF, VT, FF and CR; bytes 128 to 255 are ordinary characters)
// and, for a name, '='. One look-up per character, for every markup read.
constexpr uint8_t ENDS_TEXT = 1;
constexpr uint8_t WHITE_SPACE = 2;
constexpr uint8_t ENDS_NAME = 4;

struct CharacterClasses {
  uint8_t of[256];
};

static constexpr CharacterClasses CLASSES = [] {
  CharacterClasses classes{};
  classes.of[0] = ENDS_TEXT;
  classes.of[static_cast<unsigned char>(' ')] = WHITE_SPACE;
  for (unsigned c = 9; c <= 13; c++) classes.of[c] = WHITE_SPACE;
  classes.of[static_cast<unsigned char>('=')] = ENDS_NAME;
  return classes;
}();

static bool HasClass(char c, uint8_t mask) {
  return (CLASSES.of[static_cast<unsigned char>(c)] & mask) != 0;
}

static bool IsWhitespace(char c) { return HasClass(c, WHITE_SPACE); }

static char* SkipWhitespace(char* position) {
  while (IsWhitespace(*position)) position++;
  return position;
}

static const char* PieceEnd(const char* position) {
  while (!HasClass(*position, ENDS_TEXT | WHITE_SPACE)) position++;
  return position;
}

static char* FindWhitespace(char* position) { return position + (PieceEnd(position) - position); }

// A piece of the parsed text: `length` characters from `start`.
struct Piece {
  char* start;
  size_t length;
};

// A terminated copy of a piece, as DuplicateString would make of it.
static char* CopyPiece(Piece piece) {
  char* copy = static_cast<char*>(AllocMemory(piece.length + 1, "wox"));
  if (copy == nullptr) return nullptr;
  memcpy(copy, piece.start, piece.length);
  copy[piece.length] = '\0';
  return copy;
}

// A parse copies each piece into a block of its own or, working in the
// record's storage, terminates it where it stands: the character behind a
// piece is one the parse has read and does not read again.
static char* PlacePiece(Piece piece, bool inStorage) {
  if (!inStorage) return CopyPiece(piece);
  piece.start[piece.length] = '\0';
  return piece.start;
}

static void ReleaseText(char* text, bool inStorage) {
  if (!inStorage) FreeMemory(text, "html");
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
  attribute->nameInStorage = false;
  attribute->valueInStorage = false;
  return 1;
}

static void DestroyMarkupAttribute(MarkupAttribute* attribute) {
  ReleaseText(attribute->name, attribute->nameInStorage);
  attribute->name = nullptr;
  if (attribute->value != nullptr) {
    ReleaseText(attribute->value, attribute->valueInStorage);
    attribute->value = nullptr;
  }
}

// Room for one more attribute: the array doubles, from 16, and a reused
// record keeps it from one markup to the next.
static int MakeAttributeRoom(Markup* markup) {
  static constexpr uint32_t FIRST_CAPACITY = 16;
  if (markup->attributeCount < markup->attributeCapacity) return 1;
  if (markup->attributeCapacity > UINT32_MAX / 2) return 0;
  uint32_t capacity = markup->attributeCapacity ? markup->attributeCapacity * 2 : FIRST_CAPACITY;
  auto* grown = static_cast<MarkupAttribute*>(
      ResizeMemory(markup->attributes, sizeof(MarkupAttribute) * capacity, "html"));
  if (grown == nullptr) return 0;
  markup->attributes = grown;
  markup->attributeCapacity = capacity;
  return 1;
}

// As AddAttributeToMarkup, for pieces of the parsed text; `value.start` is
// none for an attribute without a value.
static int AddParsedAttribute(Markup* markup, bool inStorage, Piece name, Piece value,
                              uint16_t quoted) {
  if (!MakeAttributeRoom(markup)) return 0;
  MarkupAttribute* attribute = &markup->attributes[markup->attributeCount];
  attribute->name = PlacePiece(name, inStorage);
  if (attribute->name == nullptr) return 0;
  attribute->value = nullptr;
  attribute->nameInStorage = inStorage;
  attribute->valueInStorage = inStorage;
  if (value.start != nullptr) {
    attribute->value = PlacePiece(value, inStorage);
    if (attribute->value == nullptr) {
      FreeMemory(attribute->name, "html");
      attribute->name = nullptr;
      return 0;
    }
  }
  attribute->quoted = quoted;
  markup->attributeCount++;
  return 1;
}

// Whether the text goes on, after a blank the parse drops, as its rebuild
// does: the blank is one ' ' and a piece follows it.
static bool OneBlankThenPiece(const char* blank) {
  return blank[0] == ' ' && !HasClass(blank[1], ENDS_TEXT | WHITE_SPACE);
}

// Reads a value after '=' and the white space behind it; `p` stands on its
// first character. A quoted value runs to the next quote of its kind, which
// is dropped, and keeps every byte between; an unquoted one runs to the
// next white space, which is dropped too. Returns the position after the
// value. `asRead` is cleared when the text goes on otherwise than the
// rebuild would write it.
static char* ParseValue(char* p, Piece* value, uint16_t* quoted, bool* asRead) {
  if (*p == '"' || *p == '\'') {
    char quote = *p++;
    if (*p == '\0') {
      *asRead = false;
      return p;
    }
    char* start = p;
    while (*p != '\0' && *p != quote) p++;
    *value = Piece{start, static_cast<size_t>(p - start)};
    *quoted = quote == '"' ? VALUE_DOUBLE_QUOTED : VALUE_SINGLE_QUOTED;
    if (*p == '\0') {
      *asRead = false;  // unclosed: the rebuild closes it
      return p;
    }
    if (p[1] != '\0' && !OneBlankThenPiece(p + 1)) *asRead = false;
    return p + 1;
  }
  char* start = p;
  p = FindWhitespace(p);
  *value = Piece{start, static_cast<size_t>(p - start)};
  if (*p == '\0') return p;
  if (!OneBlankThenPiece(p)) *asRead = false;
  return p + 1;
}

// Reads the attributes that follow the tag. `p` stands just behind the
// white space character that ended the tag. Returns 0 when an attribute
// cannot be added; the caller then empties the record. As ParseValue for
// `asRead`.
static int ParseAttributes(char* p, bool comment, bool inStorage, Markup* markup, bool* asRead) {
  while (*p != '\0') {
    p = SkipWhitespace(p);
    if (comment) {
      // The rest of a comment is kept whole, as one name without a value.
      return AddParsedAttribute(markup, inStorage, Piece{p, strlen(p)}, Piece{nullptr, 0}, 0);
    }
    if (*p == '\0') break;

    char* nameStart = p;
    while (!HasClass(*p, ENDS_TEXT | WHITE_SPACE | ENDS_NAME)) p++;
    Piece name{nameStart, static_cast<size_t>(p - nameStart)};
    Piece value{nullptr, 0};
    uint16_t quoted = 0;
    if (*p != '\0') {
      char* ender = p++;
      bool equals = *ender == '=';
      if (equals ? HasClass(*p, ENDS_TEXT | WHITE_SPACE) : !OneBlankThenPiece(ender)) {
        *asRead = false;
      }
      p = SkipWhitespace(p);
      // After white space the name has no value: a '=' that follows starts
      // the next attribute.
      if (equals && *p != '\0') p = ParseValue(p, &value, &quoted, asRead);
    }
    if (!AddParsedAttribute(markup, inStorage, name, value, quoted)) return 0;
  }
  return 1;
}

// Reads the tag and its attributes from a writable text; on failure the
// record is left empty. The record is told whether it rebuilds into the
// very text read.
static int ParseMarkup(char* text, bool inStorage, Markup* markup) {
  markup->asRead = false;
  markup->tag = nullptr;
  markup->tagInStorage = inStorage;
  markup->attributeCount = 0;
  char* p = SkipWhitespace(text);
  if (*p == '\0') return 1;
  bool comment = p[0] == '!' && p[1] == '-' && p[2] == '-';
  char* end = FindWhitespace(p);
  bool more = *end != '\0';
  bool asRead = p == text && (!more || OneBlankThenPiece(end));
  markup->tag = PlacePiece(Piece{p, static_cast<size_t>(end - p)}, inStorage);
  if (markup->tag == nullptr) return 0;
  if (more && !ParseAttributes(end + 1, comment, inStorage, markup, &asRead)) {
    ClearMarkupRecord(markup);
    return 0;
  }
  markup->asRead = asRead;
  return 1;
}

size_t ParsedTagLength(const char* text, size_t known) {
  if (known == 0 && IsWhitespace(*text)) return 0;
  return static_cast<size_t>(PieceEnd(text + known) - text);
}

// After a blank that OneBlankThenPiece accepted: a value's end, then what
// follows it as the parse reads it. The position of the next piece, or
// none when the text ends as the rebuild would end it (`*asRead` tells).
static const char* CheckValue(const char* p, bool* asRead) {
  if (*p == '"' || *p == '\'') {
    // Values are long as a rule (a link, a list of classes): the library's
    // search, many bytes at a time, finds their end.
    const char* end = strchr(p + 1, *p);
    if (end == nullptr) {
      *asRead = false;  // no value, or unclosed
      return nullptr;
    }
    p = end + 1;
  } else {
    p = PieceEnd(p);
  }
  if (*p == '\0') return nullptr;
  if (!OneBlankThenPiece(p)) {
    *asRead = false;
    return nullptr;
  }
  return p + 1;
}

// The parse's reading of the text behind the tag, with none of its stores:
// the text is as read when every piece is followed by one blank and the
// next piece, every '=' by a value, every quoted value by its quote.
bool RebuildsAsRead(const char* text, size_t tagLength) {
  if (tagLength == 0) return false;
  const char* p = text + tagLength;
  if (*p == '\0') return true;
  if (!OneBlankThenPiece(p)) return false;
  if (text[0] == '!' && text[1] == '-' && text[2] == '-') return true;  // kept whole
  ++p;
  bool asRead = true;
  while (p != nullptr) {
    while (!HasClass(*p, ENDS_TEXT | WHITE_SPACE | ENDS_NAME)) p++;
    if (*p == '\0') return true;
    if (*p != '=') {
      if (!OneBlankThenPiece(p)) return false;
      ++p;
      continue;
    }
    ++p;
    if (HasClass(*p, ENDS_TEXT | WHITE_SPACE)) return false;
    p = CheckValue(p, &asRead);
  }
  return asRead;
}

void OpenMarkupRecord(Markup* markup) {
  markup->tag = nullptr;
  markup->tagInStorage = false;
  markup->attributeCount = 0;
  markup->attributes = nullptr;
  markup->attributeCapacity = 0;
  markup->storage = nullptr;
  markup->storageCapacity = 0;
}

// Room for a text of `length` characters and its terminator; what the
// storage held is of no use any more. It at least doubles.
static int MakeStorageRoom(Markup* markup, size_t length) {
  if (length < markup->storageCapacity) return 1;
  size_t capacity = markup->storageCapacity * 2 > length ? markup->storageCapacity * 2 : length + 1;
  auto* storage = static_cast<char*>(AllocMemory(capacity, "html"));
  if (storage == nullptr) return 0;
  if (markup->storage != nullptr) FreeMemory(markup->storage, "html");
  markup->storage = storage;
  markup->storageCapacity = capacity;
  return 1;
}

// The text is copied into the storage and its pieces terminated there.
int ParseMarkupInto(Markup* markup, const char* text, size_t length) {
  if (markup->tag != nullptr || markup->attributeCount != 0) ClearMarkupRecord(markup);
  if (text == nullptr || *text == '\0') return 0;
  if (!MakeStorageRoom(markup, length)) return 0;
  memcpy(markup->storage, text, length);
  markup->storage[length] = '\0';
  return ParseMarkup(markup->storage, true, markup);
}

// The text is copied into the new record's storage and its pieces are
// terminated there, as ParseMarkupInto does: one block for the whole
// markup instead of one for a copy and one for each piece.
int PlaintextToMarkup(const char* text, Markup* markup) {
  markup->storage = nullptr;
  markup->storageCapacity = 0;
  markup->attributes = nullptr;
  markup->attributeCapacity = 0;
  if (text == nullptr || *text == '\0') return 0;
  markup->tag = nullptr;
  markup->tagInStorage = false;
  markup->attributeCount = 0;
  size_t length = strlen(text);
  if (!MakeStorageRoom(markup, length)) return 0;
  memcpy(markup->storage, text, length + 1);
  int result = ParseMarkup(markup->storage, true, markup);
  if (!result) DestroyMarkupStruct(markup);
  return result;
}

void ClearMarkupRecord(Markup* markup) {
  ReleaseText(markup->tag, markup->tagInStorage);
  markup->tag = nullptr;
  markup->tagInStorage = false;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    DestroyMarkupAttribute(&markup->attributes[i]);
  }
  markup->attributeCount = 0;
  markup->asRead = false;
}

void CloseMarkupRecord(Markup* markup) { DestroyMarkupStruct(markup); }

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

// The rebuilt text's length with its terminator. A record without a tag
// rebuilds from its attributes alone: the empty text for markup of white
// space only.
static size_t RebuiltSize(const Markup* markup) {
  size_t total = (markup->tag != nullptr ? strlen(markup->tag) : 0) + 1;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    total += AttributeLength(&markup->attributes[i]);
  }
  return total;
}

static void WriteRebuilt(const Markup* markup, char* out) {
  out = AppendText(out, markup->tag);
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const MarkupAttribute* attribute = &markup->attributes[i];
    *out++ = ' ';
    out = AppendText(out, attribute->name);
    if (attribute->value == nullptr) continue;
    *out++ = '=';
    char quote = attribute->quoted == VALUE_SINGLE_QUOTED ? '\'' : '"';
    if (attribute->quoted != VALUE_UNQUOTED) *out++ = quote;
    out = AppendText(out, attribute->value);
    if (attribute->quoted != VALUE_UNQUOTED) *out++ = quote;
  }
  *out = '\0';
}

int MarkupToPlaintext(const Markup* markup, char** text) {
  char* result = static_cast<char*>(AllocMemory(RebuiltSize(markup), "html"));
  if (result == nullptr) return 0;
  WriteRebuilt(markup, result);
  *text = result;
  return 1;
}

void OpenRebuiltText(RebuiltText* rebuilt) { *rebuilt = RebuiltText{nullptr, 0, 0}; }

void CloseRebuiltText(RebuiltText* rebuilt) {
  if (rebuilt->text != nullptr) FreeMemory(rebuilt->text, "html");
  *rebuilt = RebuiltText{nullptr, 0, 0};
}

int RebuildMarkupInto(const Markup* markup, char open, char close, RebuiltText* rebuilt) {
  size_t total = RebuiltSize(markup) + 2;
  if (total > rebuilt->capacity) {
    size_t grown = rebuilt->capacity * 2 > total ? rebuilt->capacity * 2 : total;
    auto* larger = static_cast<char*>(AllocMemory(grown, "html"));
    if (larger == nullptr) return 0;
    if (rebuilt->text != nullptr) FreeMemory(rebuilt->text, "html");
    rebuilt->text = larger;
    rebuilt->capacity = grown;
  }
  rebuilt->text[0] = open;
  WriteRebuilt(markup, rebuilt->text + 1);
  rebuilt->text[total - 2] = close;
  rebuilt->text[total - 1] = '\0';
  rebuilt->length = total - 1;
  return 1;
}

void DestroyMarkupStruct(Markup* markup) {
  ClearMarkupRecord(markup);
  if (markup->attributes != nullptr) FreeMemory(markup->attributes, "html");
  markup->attributes = nullptr;
  markup->attributeCapacity = 0;
  if (markup->storage != nullptr) FreeMemory(markup->storage, "html");
  markup->storage = nullptr;
  markup->storageCapacity = 0;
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
  markup->asRead = false;
  return position < markup->attributeCount ? &markup->attributes[position] : nullptr;
}

int AddAttributeToMarkup(Markup* markup, const char* name, const char* value, uint16_t quoted) {
  markup->asRead = false;
  if (name == nullptr || !MakeAttributeRoom(markup)) return 0;
  if (!InitializeMarkupAttribute(&markup->attributes[markup->attributeCount], name, value,
                                 quoted)) {
    return 0;
  }
  markup->attributeCount++;
  return 1;
}

int ChangeMarkupTag(Markup* markup, const char* text) {
  markup->asRead = false;
  ReleaseText(markup->tag, markup->tagInStorage);
  markup->tagInStorage = false;
  markup->tag = text != nullptr ? DuplicateString(text) : nullptr;
  return markup->tag != nullptr ? 1 : 0;
}

int ChangeAttributeName(MarkupAttribute* attribute, const char* text) {
  ReleaseText(attribute->name, attribute->nameInStorage);
  attribute->nameInStorage = false;
  attribute->name = text != nullptr ? DuplicateString(text) : nullptr;
  return attribute->name != nullptr ? 1 : 0;
}

int ChangeAttributeValue(MarkupAttribute* attribute, const char* text, uint16_t quoted) {
  ReleaseText(attribute->value, attribute->valueInStorage);
  attribute->valueInStorage = false;
  attribute->value = nullptr;
  if (text != nullptr) {
    attribute->value = DuplicateString(text);
    if (attribute->value == nullptr) return 0;
  }
  attribute->quoted = quoted;
  return 1;
}
