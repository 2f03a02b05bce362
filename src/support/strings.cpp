// String and path helpers: bounded copies, tracked duplicates, the in-place
// tokenizer, file-name parts, '\' conversion and ASCII name comparison.

#include "support/strings.h"

#include <cstring>

#include "platform/host.h"
#include "support/suballoc.h"

char* StringCopy(char* destination, const char* source, size_t size) {
  if (size == 0) return destination;
  size_t i = 0;
  if (source) {
    for (; i + 1 < size && source[i]; ++i) destination[i] = source[i];
  }
  std::memset(destination + i, 0, size - i);
  return destination;
}

char* CopyStringCut(char* destination, const char* source, size_t size) {
  if (size == 0) return destination;
  size_t length = source ? std::strlen(source) : 0;
  if (length > size - 1) length = size - 1;
  if (length > 0) std::memcpy(destination, source, length);
  destination[length] = '\0';
  return destination;
}

char* DuplicateString(const char* text) {
  if (!text) return nullptr;
  size_t length = std::strlen(text) + 1;
  auto* copy = static_cast<char*>(AllocMemory(length, "wox"));
  if (copy) std::memcpy(copy, text, length);
  return copy;
}

char* StringFirstToken(StringTokenizer* tokenizer, char* text, const char* delimiters) {
  tokenizer->delimiters = delimiters;
  if (!text) {
    tokenizer->end = tokenizer->position = nullptr;
    return nullptr;
  }
  tokenizer->end = text + std::strlen(text);
  char* cut = text + std::strcspn(text, delimiters);
  *cut = 0;  // at the end this rewrites the terminating zero
  tokenizer->position = cut;
  return text;
}

char* StringNextToken(StringTokenizer* tokenizer) {
  if (tokenizer->position == tokenizer->end) return nullptr;
  // Behind the position the text is still whole up to its end.
  char* token = tokenizer->position + 1;
  char* cut = token + std::strcspn(token, tokenizer->delimiters);
  *cut = 0;
  tokenizer->position = cut;
  return token;
}

const char* FindFilename(const char* path) {
  if (!path || !*path) return path;
  const char* name = path;
  // A separator in the first place does not count: "\name" stays whole.
  for (const char* p = path + 1; *p; ++p) {
    if (*p == '/' || *p == '\\') name = p + 1;
  }
  return name;
}

char* ConvertDirDelimiter(const char* path) {
  char* copy = DuplicateString(path);
  if (copy) {
    for (char* p = copy; *p; ++p) {
      if (*p == '/') *p = '\\';
    }
  }
  return copy;
}

int FileExists(const char* path) {
  HostFileStatus status;
  return path && HostFileStatusOf(path, &status);
}

// Only the zero folds to zero, so names that are equal up to a zero have
// both ended there.
int NamesEqual(const char* a, const char* b) {
  if (!a || !b) return a == b;
  for (;; ++a, ++b) {
    if (FoldNameByte(*a) != FoldNameByte(*b)) return 0;
    if (*a == '\0') return 1;
  }
}

int NamesEqualN(const char* a, const char* b, size_t count) {
  if (!a || !b) return a == b;
  for (; count > 0; ++a, ++b, --count) {
    if (FoldNameByte(*a) != FoldNameByte(*b)) return 0;
    if (*a == '\0') return 1;
  }
  return 1;
}

static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

int MayBeTagged(const char* text, const char* name) {
  size_t i = 0;
  if (text[0] == '/') {
    if (name[0] != '/') return 0;
    i = 1;
  }
  if (!IsAsciiLetter(text[i])) return 1;
  return FoldNameByte(text[i]) == FoldNameByte(name[i]) ? 1 : 0;
}

// The rest of both, from where each starts, is the same (same lengths).
static bool SameRest(const char* a, const char* b, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (FoldNameByte(a[i]) != FoldNameByte(b[i])) return false;
  }
  return true;
}

int NamesOneEditApart(const char* a, size_t aLength, const char* b, size_t bLength) {
  if (aLength < bLength) return NamesOneEditApart(b, bLength, a, aLength);
  if (aLength - bLength > 1) return 0;
  size_t i = 0;
  while (i < bLength && FoldNameByte(a[i]) == FoldNameByte(b[i])) ++i;
  if (aLength != bLength) return SameRest(a + i + 1, b + i, bLength - i) ? 1 : 0;
  if (i == aLength) return 0;
  if (SameRest(a + i + 1, b + i + 1, aLength - i - 1)) return 1;
  return i + 1 < aLength && FoldNameByte(a[i]) == FoldNameByte(b[i + 1]) &&
                 FoldNameByte(a[i + 1]) == FoldNameByte(b[i]) &&
                 SameRest(a + i + 2, b + i + 2, aLength - i - 2)
             ? 1
             : 0;
}

int IsPathBelowCurrentDirectory(const char* path) {
  if (path == nullptr || path[0] == '/' || path[0] == '\\') return 0;
  for (const char* p = path; *p != '\0'; ++p) {
    bool partStart = p == path || p[-1] == '/' || p[-1] == '\\';
    if (partStart && p[0] == '.' && p[1] == '.') return 0;
  }
  return 1;
}

void MakeAbsoluteName(const char* name, char* buffer, size_t size) {
  bool absolute = name[0] == '/' || name[0] == '\\';
  if (!absolute && size > 0 && HostGetCurrentDirectory(buffer, size)) {
    size_t directoryLength = std::strlen(buffer);
    if (directoryLength + 1 + std::strlen(name) < size) {
      buffer[directoryLength] = '/';
      StringCopy(buffer + directoryLength + 1, name, size - directoryLength - 1);
      return;
    }
  }
  StringCopy(buffer, name, size);
}

// One byte of a name as shown on the console: control bytes, '\' and '"'
// as the escapes of C, so that the message stays one line. Up to 4 bytes.
static size_t ShowByte(unsigned char c, char* shown) {
  static constexpr char NAMED[] = "\n\t\r\\\"";
  static constexpr char LETTERS[] = "ntr\\\"";
  static constexpr char HEX[] = "0123456789abcdef";
  if (const char* named = std::strchr(NAMED, c)) {
    shown[0] = '\\';
    shown[1] = LETTERS[named - NAMED];
    return 2;
  }
  if (c >= 0x20 && c != 0x7f) {
    shown[0] = static_cast<char>(c);
    return 1;
  }
  shown[0] = '\\';
  shown[1] = 'x';
  shown[2] = HEX[c >> 4];
  shown[3] = HEX[c & 0xf];
  return 4;
}

void ShowNameInMessage(const char* name, char* shown) {
  static constexpr char CUT[] = "...";
  size_t used = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    if (used + 4 + sizeof CUT > SHOWN_NAME_SIZE) {
      std::memcpy(shown + used, CUT, sizeof CUT - 1);
      used += sizeof CUT - 1;
      break;
    }
    used += ShowByte(static_cast<unsigned char>(*p), shown + used);
  }
  shown[used] = '\0';
}
