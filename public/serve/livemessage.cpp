// Building and reading the live-reload messages.
#include "serve/livemessage.h"

#include <cstdint>
#include <cstring>

// Writes paths and error texts as JSON messages into a caller's buffer, and reads a page's command
// by searching its text, without a full JSON parser. A caller sizes the buffer with the size
// function that matches the message, then calls the build function; both kinds pass through
// BuildMessage and EscapeJson. Nothing is kept between calls.
constexpr size_t ESCAPE_GROWTH = 6;  // \u00XX, or \ufffd for a byte that is not UTF-8

static constexpr char RELOAD_HEAD[] = "{\"command\":\"reload\",\"path\":\"";
static constexpr char RELOAD_TAIL[] = "\",\"liveCSS\":true}";
static constexpr char ERRORS_HEAD[] = "{\"command\":\"wox-errors\",\"text\":\"";
static constexpr char ERRORS_TAIL[] = "\"}";

size_t ReloadMessageSize(size_t pathLength) {
  // Each sizeof also counts its string's ending NUL, which leaves room for the message's own.
  return sizeof RELOAD_HEAD + sizeof RELOAD_TAIL + ESCAPE_GROWTH * pathLength;
}

size_t ErrorsMessageSize(size_t textLength) {
  return sizeof ERRORS_HEAD + sizeof ERRORS_TAIL + ESCAPE_GROWTH * textLength;
}

// The length of the UTF-8 sequence at bytes (at most length long): 1 to 4,
// or 0 when it is not one (a stray continuation byte, an overlong form, a
// surrogate, a code point past U+10FFFF, or cut short).
static size_t Utf8SequenceLength(const unsigned char* bytes, size_t length) {
  unsigned char lead = bytes[0];
  if (lead < 0x80) return 1;
  size_t count;
  unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
  // Leads C0 and C1 could only begin overlong forms, so they fall through to the final else.
  if (lead >= 0xC2 && lead <= 0xDF) {
    count = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    count = 3;
    // After E0 a second byte below A0 would be overlong; after ED one above 9F would be a
    // surrogate.
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    count = 4;
    // After F0 a second byte below 90 would be overlong; after F4 one above 8F would pass
    // U+10FFFF.
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  // The length is tested first, so no byte past the end is read.
  if (length < count || bytes[1] < low || bytes[1] > high) return 0;
  for (size_t i = 2; i < count; ++i) {
    if (bytes[i] < 0x80 || bytes[i] > 0xBF) return 0;
  }
  return count;
}

static char* EscapeByte(unsigned char c, char* out) {
  static constexpr char HEX[] = "0123456789abcdef";
  switch (c) {
    case '"':
      *out++ = '\\';
      *out++ = '"';
      return out;
    case '\\':
      *out++ = '\\';
      *out++ = '\\';
      return out;
    case '\n':
      *out++ = '\\';
      *out++ = 'n';
      return out;
    case '\r':
      *out++ = '\\';
      *out++ = 'r';
      return out;
    case '\t':
      *out++ = '\\';
      *out++ = 't';
      return out;
    default:
      std::memcpy(out, "\\u00", 4);
      out[4] = HEX[c >> 4];
      out[5] = HEX[c & 15];
      return out + 6;
  }
}

// The bytes as the inside of a JSON string; where it ends.
static char* EscapeJson(const char* text, size_t length, char* out) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  size_t i = 0;
  while (i < length) {
    unsigned char c = bytes[i];
    if (c < 0x20 || c == '"' || c == '\\') {
      out = EscapeByte(c, out);
      ++i;
      continue;
    }
    size_t sequence = Utf8SequenceLength(bytes + i, length - i);
    if (sequence == 0) {
      // Replaces one byte and tries again at the next, so no valid character after a broken one is
      // lost: E2 82 41 gives two replacements and then "A".
      std::memcpy(out, "\\ufffd", ESCAPE_GROWTH);
      out += ESCAPE_GROWTH;
      ++i;
      continue;
    }
    std::memcpy(out, bytes + i, sequence);
    out += sequence;
    i += sequence;
  }
  return out;
}

static size_t BuildMessage(const char* head, const char* value, size_t length, const char* tail,
                           char* message) {
  size_t headLength = std::strlen(head);
  std::memcpy(message, head, headLength);
  char* end = EscapeJson(value, length, message + headLength);
  size_t tailLength = std::strlen(tail);
  // Copies the tail's NUL too, though the returned length leaves it out.
  std::memcpy(end, tail, tailLength + 1);
  return static_cast<size_t>(end - message) + tailLength;
}

size_t BuildReloadMessage(const char* path, size_t length, char* message) {
  return BuildMessage(RELOAD_HEAD, path, length, RELOAD_TAIL, message);
}

size_t BuildErrorsMessage(const char* text, size_t length, char* message) {
  return BuildMessage(ERRORS_HEAD, text, length, ERRORS_TAIL, message);
}

size_t ReloadPathOf(const char* root, const char* name, char* path) {
  size_t rootLength = std::strlen(root);
  while (rootLength > 0 && root[rootLength - 1] == '/') --rootLength;
  const char* below = name;
  // The '/' after the root must be there, so that "/srv/site2/a" is not taken as below
  // "/srv/site". A root of "/" is trimmed to length 0, and an absolute name then stays as it is.
  if (std::strncmp(name, root, rootLength) == 0 && name[rootLength] == '/') {
    below = name + rootLength;
  }
  while (below[0] == '/' && below[1] == '/') ++below;
  if (below[0] != '/') {
    path[0] = '/';
    std::strcpy(path + 1, below);
    return std::strlen(path);
  }
  std::strcpy(path, below);
  return std::strlen(path);
}

static const char* SkipBlanks(const char* p, const char* end) {
  while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r')) ++p;
  return p;
}

// The string value of the first member of that name ("command"), as it is
// written (commands have no escapes); false when there is none.
static bool FindMember(const char* text, const char* end, const char* member, const char** value,
                       size_t* length) {
  size_t memberLength = std::strlen(member);
  // A match with no colon and string after it, such as the same word used as a value, is passed
  // over and the search goes on.
  for (const char* p = text; p + memberLength <= end; ++p) {
    if (std::memcmp(p, member, memberLength) != 0) continue;
    const char* q = SkipBlanks(p + memberLength, end);
    if (q == end || *q != ':') continue;
    q = SkipBlanks(q + 1, end);
    if (q == end || *q != '"') continue;
    const char* close = static_cast<const char*>(std::memchr(q + 1, '"', end - q - 1));
    // With no quote left in the text, no later member could match either.
    if (close == nullptr) return false;
    *value = q + 1;
    *length = static_cast<size_t>(close - q - 1);
    return true;
  }
  return false;
}

static bool Contains(const char* text, size_t length, const char* word) {
  size_t wordLength = std::strlen(word);
  // Adding to i, rather than subtracting from length, keeps a text shorter than the word from
  // wrapping the unsigned bound.
  for (size_t i = 0; i + wordLength <= length; ++i) {
    if (std::memcmp(text + i, word, wordLength) == 0) return true;
  }
  return false;
}

PageCommand ReadPageCommand(const char* text, size_t length) {
  const char* value;
  size_t valueLength;
  // The name is passed with its quotes, so a longer name that ends in the same word does not
  // match.
  if (!FindMember(text, text + length, "\"command\"", &value, &valueLength)) return PAGE_OTHER;
  if (valueLength != 5 || std::memcmp(value, "hello", 5) != 0) return PAGE_OTHER;
  // The protocol is looked for in the whole message, quotes included, so its place in the list
  // does not matter.
  return Contains(text, length, "\"http://livereload.com/protocols/official-7\"")
             ? PAGE_HELLO
             : PAGE_HELLO_UNSUPPORTED;
}
