// SVG size reader. The file is read as a stream of characters, never more
// than the first 64 KB: an optional byte-order mark, then white space, XML
// declaration and processing instructions, comments and a DOCTYPE (with an
// internal subset) may come before the first element, which must be "svg"
// (with or without a namespace prefix). Only its attributes are looked at.

#include "image/svg.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

static constexpr uint32_t SVG_READ_LIMIT = 65536;
static constexpr size_t SVG_NAME_SIZE = 32;
static constexpr size_t SVG_VALUE_SIZE = 64;
static constexpr int SVG_MAX_EXPONENT = 400;

struct SvgScanner {
  HostStream* stream;
  uint32_t left;  // characters that may still be read
};

// The root's width and height attribute values as written, empty if absent.
struct SvgRoot {
  char width[SVG_VALUE_SIZE];
  char height[SVG_VALUE_SIZE];
};

static int SvgNext(SvgScanner* scanner) {
  if (scanner->left == 0) return HOST_EOF;
  --scanner->left;
  return HostGetChar(scanner->stream);
}

static int IsXmlSpace(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

static int IsNameCharacter(int c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == ':' || c == '-' || c == '.' || c >= 0x80;
}

static int SkipSpace(SvgScanner* scanner, int c) {
  while (IsXmlSpace(c)) c = SvgNext(scanner);
  return c;
}

// Reads up to and including `end` ("?>" or "-->"); 0 when the file or the
// limit comes first.
static int SkipPast(SvgScanner* scanner, const char* end) {
  size_t length = strlen(end);
  char last[4] = {0, 0, 0, 0};
  for (;;) {
    int c = SvgNext(scanner);
    if (c == HOST_EOF) return 0;
    memmove(last, last + 1, length - 1);
    last[length - 1] = static_cast<char>(c);
    if (memcmp(last, end, length) == 0) return 1;
  }
}

// After "<!D": up to the '>' that ends the DOCTYPE, past quoted text and an
// internal subset in brackets (whose declarations hold '>' of their own).
static int SkipDoctype(SvgScanner* scanner) {
  int depth = 0;
  int quote = 0;
  for (;;) {
    int c = SvgNext(scanner);
    if (c == HOST_EOF) return 0;
    if (quote != 0) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '[') {
      ++depth;
    } else if (c == ']') {
      if (depth > 0) --depth;
    } else if (c == '>' && depth == 0) {
      return 1;
    }
  }
}

// Reads a name that starts with `c` into `name` (cut to its size); gives
// the character after it.
static int ReadName(SvgScanner* scanner, int c, char* name, size_t size) {
  size_t length = 0;
  while (c != HOST_EOF && IsNameCharacter(c)) {
    if (length + 1 < size) name[length++] = static_cast<char>(c);
    c = SvgNext(scanner);
  }
  name[length] = '\0';
  return c;
}

static int IsSvgName(const char* name) {
  size_t length = strlen(name);
  if (strcmp(name, "svg") == 0) return 1;
  return length > 4 && strcmp(name + length - 4, ":svg") == 0;
}

// A quoted attribute value into `value`; one too long for it is left empty,
// since no length that long is read.
static int ReadValue(SvgScanner* scanner, int quote, char* value) {
  size_t length = 0;
  bool tooLong = false;
  for (int c = SvgNext(scanner); c != quote; c = SvgNext(scanner)) {
    if (c == HOST_EOF) return 0;
    if (length + 1 < SVG_VALUE_SIZE) {
      value[length++] = static_cast<char>(c);
    } else {
      tooLong = true;
    }
  }
  value[tooLong ? 0 : length] = '\0';
  return 1;
}

// The attributes of the root up to the end of its start tag.
static int ReadRootAttributes(SvgScanner* scanner, int c, SvgRoot* root) {
  for (;;) {
    c = SkipSpace(scanner, c);
    if (c == '>' || c == '/') return 1;
    char name[SVG_NAME_SIZE];
    char value[SVG_VALUE_SIZE];
    if (c == HOST_EOF || !IsNameCharacter(c)) return 0;
    c = SkipSpace(scanner, ReadName(scanner, c, name, sizeof name));
    if (c != '=') return 0;
    // The value's quote may follow white space after the '='.
    c = SkipSpace(scanner, SvgNext(scanner));
    if (c != '"' && c != '\'') return 0;
    if (!ReadValue(scanner, c, value)) return 0;
    if (strcmp(name, "width") == 0) memcpy(root->width, value, sizeof value);
    if (strcmp(name, "height") == 0) memcpy(root->height, value, sizeof value);
    c = SvgNext(scanner);
  }
}

// What follows "<!": a comment or a DOCTYPE.
static int SkipDeclaration(SvgScanner* scanner) {
  int c = SvgNext(scanner);
  if (c == '-') return SvgNext(scanner) == '-' && SkipPast(scanner, "-->");
  if (c == 'D') return SkipDoctype(scanner);
  return 0;
}

// 1 when the first element is the SVG root, with its size attributes read.
static int FindSvgRoot(HostStream* stream, SvgRoot* root) {
  SvgScanner scanner = {stream, SVG_READ_LIMIT};
  root->width[0] = '\0';
  root->height[0] = '\0';
  if (!HostSeek(stream, 0, HOST_SEEK_SET)) return 0;
  int c = SvgNext(&scanner);
  if (c == 0xEF) {
    if (SvgNext(&scanner) != 0xBB || SvgNext(&scanner) != 0xBF) return 0;
    c = SvgNext(&scanner);
  }
  for (;;) {
    c = SkipSpace(&scanner, c);
    if (c != '<') return 0;
    c = SvgNext(&scanner);
    if (c == '?') {
      if (!SkipPast(&scanner, "?>")) return 0;
    } else if (c == '!') {
      if (!SkipDeclaration(&scanner)) return 0;
    } else {
      char name[SVG_NAME_SIZE];
      c = ReadName(&scanner, c, name, sizeof name);
      return IsSvgName(name) && ReadRootAttributes(&scanner, c, root);
    }
    c = SvgNext(&scanner);
  }
}

int IsSvgFile(HostStream* stream) {
  SvgRoot root;
  return FindSvgRoot(stream, &root);
}

int GetSvgDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  SvgRoot root;
  uint32_t w;
  uint32_t h;
  if (!FindSvgRoot(stream, &root)) return 0;
  if (!SvgLengthInPixels(root.width, &w) || !SvgLengthInPixels(root.height, &h)) return 0;
  *width = w;
  *height = h;
  return 1;
}

// Pixels per unit of each absolute unit, 96 pixels to the inch.
struct SvgUnit {
  const char* name;
  double pixels;
};
static constexpr SvgUnit SVG_UNITS[] = {
    {"", 1.0},  {"px", 1.0},         {"pt", 96.0 / 72.0}, {"pc", 16.0},
    {"in", 96}, {"cm", 96.0 / 2.54}, {"mm", 96.0 / 25.4},
};

// Units are matched without regard to case, as in style sheets.
static int SameUnit(const char* known, const char* unit, size_t length) {
  if (strlen(known) != length) return 0;
  for (size_t i = 0; i < length; ++i) {
    char c = unit[i] >= 'A' && unit[i] <= 'Z' ? static_cast<char>(unit[i] - 'A' + 'a') : unit[i];
    if (c != known[i]) return 0;
  }
  return 1;
}

static int UnitPixels(const char* unit, size_t length, double* pixels) {
  for (const SvgUnit& known : SVG_UNITS) {
    if (SameUnit(known.name, unit, length)) {
      *pixels = known.pixels;
      return 1;
    }
  }
  return 0;
}

// Digits at `*text` into `value` (scaled on by each); gives how many.
static int ReadDigits(const char** text, double* value) {
  int count = 0;
  for (; **text >= '0' && **text <= '9'; ++*text, ++count) *value = *value * 10 + (**text - '0');
  return count;
}

// Ten to the power, as the C library reads "1e<power>": the nearest
// double. Read rather than computed with pow, so that wox needs no maths
// library: loading one more shared library costs every run its time.
static double PowerOfTen(int power) {
  char text[16];
  std::snprintf(text, sizeof text, "1e%d", power);
  return std::strtod(text, nullptr);
}

// A number as CSS writes one: digits, a fraction, an exponent; no sign but
// '+', since a negative size is an error.
static int ReadNumber(const char** text, double* number) {
  double mantissa = 0;
  int digits = ReadDigits(text, &mantissa);
  int scale = 0;
  if (**text == '.') {
    ++*text;
    scale = ReadDigits(text, &mantissa);
    digits += scale;
  }
  if (digits == 0) return 0;
  int exponent = 0;
  if ((**text == 'e' || **text == 'E') &&
      (((*text)[1] >= '0' && (*text)[1] <= '9') ||
       (((*text)[1] == '+' || (*text)[1] == '-') && (*text)[2] >= '0' && (*text)[2] <= '9'))) {
    ++*text;
    int sign = **text == '-' ? -1 : 1;
    if (**text == '+' || **text == '-') ++*text;
    for (; **text >= '0' && **text <= '9'; ++*text) {
      if (exponent < SVG_MAX_EXPONENT) exponent = exponent * 10 + (**text - '0');
    }
    exponent *= sign;
  }
  *number = mantissa * PowerOfTen(exponent - scale);
  return 1;
}

int SvgLengthInPixels(const char* text, uint32_t* pixels) {
  while (IsXmlSpace(*text)) ++text;
  if (*text == '+') ++text;
  double number;
  double perUnit;
  if (!ReadNumber(&text, &number)) return 0;
  size_t unit = 0;
  while (text[unit] != '\0' && !IsXmlSpace(text[unit])) ++unit;
  if (!UnitPixels(text, unit, &perUnit)) return 0;
  for (const char* rest = text + unit; *rest != '\0'; ++rest) {
    if (!IsXmlSpace(*rest)) return 0;
  }
  double rounded = std::floor(number * perUnit + 0.5);
  if (!(rounded <= static_cast<double>(UINT32_MAX))) return 0;
  *pixels = static_cast<uint32_t>(rounded);
  return 1;
}
