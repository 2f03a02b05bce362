// The markup reader. Plain text is copied to the output as it is read; a
// markup runs from '<' or the program's opening delimiter to the first
// closing character of the same kind that stands outside double quotes.
// A NUL byte is kept in plain text and refused inside a markup, whose parts
// are C strings from then on.
// Ordinary characters are taken from the input stream's buffer in runs;
// every other character goes through GetFileChar.
// A markup of a page costs the reader a few dozen instructions, which
// calls and the registers they save would double: the steps of the loop
// over the markups in the buffer are inlined into it (always_inline),
// and the character-wise ways kept out of it (noinline).
#include "markup/reader.h"

#include <cstring>
#include <iterator>

#include "markup/task.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"

void InitializeMarkupSyntax(MarkupSyntax* syntax) {
  syntax->openDelimiter = '<';
  syntax->closeDelimiter = '>';
  syntax->tableOpen = 0;
  syntax->tableClose = 0;
}

void SetMarkupDelimiters(MarkupSyntax* syntax, const char* value) {
  if (NamesEqual(value, "HTML")) {
    syntax->openDelimiter = '<';
    syntax->closeDelimiter = '>';
  } else if (NamesEqual(value, "SQUARE")) {
    syntax->openDelimiter = '[';
    syntax->closeDelimiter = ']';
  } else if (NamesEqual(value, "CURLY")) {
    syntax->openDelimiter = '{';
    syntax->closeDelimiter = '}';
  }
}

// The stop sets follow the program's delimiters, which change only
// between markups. A markup's parts are C strings: a NUL byte would cut
// them short, so it stops a markup's reading; a '$' stops it to be noted.
static void UpdateStopTables(MarkupSyntax* syntax) {
  if (syntax->tableOpen == syntax->openDelimiter && syntax->tableClose == syntax->closeDelimiter) {
    return;
  }
  const char plain[] = {'<', '$', '\n', '\r', syntax->openDelimiter};
  const char markup[] = {'>', '"', '\'', '\n', '\r', '\0', '$', syntax->closeDelimiter};
  MakeByteSet(&syntax->plainStops, plain, sizeof plain);
  MakeByteSet(&syntax->markupStops, markup, sizeof markup);
  syntax->tableOpen = syntax->openDelimiter;
  syntax->tableClose = syntax->closeDelimiter;
}

// The run of buffered input characters, from the next one on, up to the
// first stop; the characters are taken from the input as GetFileChar would
// take them one by one (each adds one to readColumn). The run is empty when
// the buffer is used up or a stop comes first.
static size_t TakeOrdinaryRun(TextFile* input, const ByteSet* stops, const char** run) {
  HostStreamBuffer* buffer = HostBufferOf(input->stream);
  const unsigned char* start = buffer->next;
  const unsigned char* stop = FindFirstOf(stops, start, buffer->end);
  auto length = static_cast<size_t>(stop - start);
  *run = reinterpret_cast<const char*>(start);
  buffer->next += length;
  input->readColumn += static_cast<uint32_t>(length);
  return length;
}

// The character after a run, which is a stop: taken from the buffer as
// GetFileChar would take it when it is there and no carriage return (which
// GetFileChar drops), else by GetFileChar. A line feed starts the input's
// next line as GetFileChar starts it.
static int TakeStop(TextFile* input, char* c) {
  HostStreamBuffer* buffer = HostBufferOf(input->stream);
  if (buffer->next == buffer->end || *buffer->next == '\r') return GetFileChar(input, c);
  *c = static_cast<char>(*buffer->next++);
  if (*c == '\n') {
    StartNextInputLine(input);
  } else {
    ++input->readColumn;
  }
  return 1;
}

static bool IsReferenceNameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-' || c == '.';
}

// After a '$' of plain text, copied: a "{NAME}" that follows is copied too,
// and kept for the task loop when the text is the page's data (not the raw
// text of a script, a style, a text area or a title, nor the program text
// of a PRE or CODE). The '}' is left to be copied as plain text. Under the
// CURLY delimiters '{' opens a markup.
static void NoteTextReference(RunContext* run, TextFile* input, TextFile* output) {
  const HtmlState* state = &output->html;
  if (state->rawText != 0 || state->sampleDepth != 0) return;
  char c;
  if (run->syntax.openDelimiter == '{' || !PeekFileChar(input, &c) || c != '{') return;
  GetFileChar(input, &c);
  PutFileChar(output, c);
  char name[TEXT_REFERENCE_NAME_SIZE];
  size_t length = 0;
  while (length + 1 < sizeof name && PeekFileChar(input, &c) && IsReferenceNameCharacter(c)) {
    GetFileChar(input, &c);
    PutFileChar(output, c);
    name[length++] = c;
  }
  TextReferences* references = &run->textReferences;
  if (length == 0 || !PeekFileChar(input, &c) || c != '}') return;
  if (references->count == TEXT_REFERENCES_KEPT) return;
  TextReference* kept = &references->kept[references->count++];
  std::memcpy(kept->name, name, length);
  kept->name[length] = '\0';
  kept->line = input->lineNumber;
}

// A line end is dropped when its input line held something (markup, as a
// rule) while nothing has been written on the current output line: a line
// that held only a tag that wrote nothing leaves no empty line, while
// empty input lines stay. `column`: where the input line stood before it.
static bool KeepsLineEnd(uint32_t column, const TextFile* output) {
  return column == 0 || output->writeColumn != 0;
}

// Copies plain text up to the next opening character, line ends kept or
// dropped as KeepsLineEnd says. Runs of
// ordinary characters go to the output as blocks, which is what writing
// them one by one would do.
static int SkipPlaintext(RunContext* run, TextFile* input, TextFile* output, char* opener) {
  const MarkupSyntax* syntax = &run->syntax;
  if (input->stream == nullptr) return 0;
  char c;
  for (;;) {
    const char* piece;
    size_t length = TakeOrdinaryRun(input, &syntax->plainStops, &piece);
    if (length > 0 && output != nullptr) PutFileRun(output, piece, length);
    uint32_t column = input->readColumn;
    if (!TakeStop(input, &c)) return 0;
    if (c == '<' || c == syntax->openDelimiter) {
      *opener = c;
      return 1;
    }
    if (output == nullptr) continue;
    if (c == '\n' && !KeepsLineEnd(column, output)) continue;
    PutFileChar(output, c);
    if (c == '$') NoteTextReference(run, input, output);
  }
}

static bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Whether a tag's name starts at `at`: a letter, or '/' and a letter. The
// two bytes must be there to look at.
static bool NameStartsAt(const unsigned char* at) {
  return IsAsciiLetter(static_cast<char>(at[0])) ||
         (at[0] == '/' && IsAsciiLetter(static_cast<char>(at[1])));
}

// SkipPlaintext's way for the text of a page's data (no raw text) that
// lies in the input buffer, as one loop over it: runs copied at once,
// line ends taken in place, up to an opening character that a tag's name
// follows, which is taken. 1 then; 0 at anything else (a '$', a carriage
// return, another opening, the buffer's last bytes), with what came
// before it taken as SkipPlaintext takes it, for SkipPlaintext to go on.
[[gnu::always_inline]] static inline int FindTagInBuffer(const MarkupSyntax* syntax,
                                                         TextFile* input, TextFile* output,
                                                         char* opener) {
  HostStreamBuffer* buffer = HostBufferOf(input->stream);
  for (;;) {
    unsigned char* next = buffer->next;
    const unsigned char* end = buffer->end;
    const unsigned char* stop = FindFirstOf(&syntax->plainStops, next, end);
    auto length = static_cast<size_t>(stop - next);
    if (length > 0) {
      PutFileRun(output, reinterpret_cast<const char*>(next), length);
      buffer->next = next + length;
      input->readColumn += static_cast<uint32_t>(length);
    }
    if (end - stop < 3) return 0;
    auto c = static_cast<char>(*stop);
    if (c == '\n') {
      uint32_t column = input->readColumn;
      ++buffer->next;
      StartNextInputLine(input);
      if (KeepsLineEnd(column, output)) PutFileLineEnd(output);
      continue;
    }
    if ((c != '<' && c != syntax->openDelimiter) || !NameStartsAt(stop + 1)) return 0;
    ++buffer->next;
    ++input->readColumn;
    *opener = c;
    return 1;
  }
}

static bool IsHtmlWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

static void PutText(TextFile* output, const char* text, size_t length) {
  if (output != nullptr) PutFileText(output, text, length);
}

// What follows an opening character: the characters read ahead to decide,
// and whether they begin a markup (they are then its first characters) or
// are text (written as read).
constexpr size_t LOOKAHEAD_SIZE = 16;

struct Lookahead {
  char text[LOOKAHEAD_SIZE];
  size_t length;
};

// Takes the next character into the lookahead when the test holds for it.
static bool TakeIf(TextFile* input, Lookahead* ahead, bool (*test)(char)) {
  char c;
  if (ahead->length + 1 >= LOOKAHEAD_SIZE || !PeekFileChar(input, &c) || !test(c)) return false;
  GetFileChar(input, &c);
  ahead->text[ahead->length++] = c;
  return true;
}

static bool TakeChar(TextFile* input, Lookahead* ahead, char wanted) {
  char c;
  if (ahead->length + 1 >= LOOKAHEAD_SIZE || !PeekFileChar(input, &c) || c != wanted) return false;
  GetFileChar(input, &c);
  ahead->text[ahead->length++] = c;
  return true;
}

// Copies a comment, a CDATA section or a processing instruction whose
// opening ("<!--", "<![CDATA[", "<?") was read, byte for byte, through its
// end ("-->" or "--!>", "]]>", the first '>'). One that the file ends in is
// copied to the end, with a warning.
enum class CopiedPart { COMMENT, CDATA, PROCESSING };

static void CopyUntilEnd(RunContext* run, TextFile* input, TextFile* output, CopiedPart part) {
  bool comment = part == CopiedPart::COMMENT;
  // Only a '>' can end either, and line ends are counted one by one.
  static constexpr ByteSet STOPS = [] {
    ByteSet set{};
    MakeByteSet(&set, ">\n\r", 3);
    return set;
  }();
  uint32_t startLine = input->lineNumber;
  char last[3] = {0, 0, 0};  // the three characters before, the latest last
  size_t count = 0;          // characters copied
  for (;;) {
    const char* piece;
    size_t length = TakeOrdinaryRun(input, &STOPS, &piece);
    if (length > 0) {
      if (output != nullptr) PutFileRun(output, piece, length);
      for (size_t i = length > 3 ? length - 3 : 0; i < length; ++i) {
        last[0] = last[1];
        last[1] = last[2];
        last[2] = piece[i];
      }
      count += length;
    }
    char c;
    if (!TakeStop(input, &c)) break;
    PutText(output, &c, 1);
    // "<!-->" and "<!--->" end where they begin.
    if (c == '>') {
      bool dashes = count >= 2 && last[1] == '-' && last[2] == '-';
      bool bang = count >= 3 && last[0] == '-' && last[1] == '-' && last[2] == '!';
      bool empty = count == 0 || (count == 1 && last[2] == '-');
      if (comment && (dashes || bang || empty)) return;
      if (part == CopiedPart::CDATA && count >= 2 && last[1] == ']' && last[2] == ']') return;
      if (part == CopiedPart::PROCESSING) return;
    }
    last[0] = last[1];
    last[1] = last[2];
    last[2] = c;
    ++count;
  }
  if (HostInterrupted()) return;
  if (part != CopiedPart::CDATA) {
    PrintFileMessage(&run->messages, MSG_WARNING, input, "comment started on line %u is not closed",
                     static_cast<unsigned>(startLine));
  } else {
    PrintFileMessage(&run->messages, MSG_WARNING, input,
                     "CDATA section started on line %u is not closed",
                     static_cast<unsigned>(startLine));
  }
}

// The elements whose content is raw text, and wox's own tag names, which a
// raw text still carries out when they are written in capitals.
static constexpr const char* RAW_TEXT_ELEMENTS[] = {"SCRIPT",  "STYLE",    "XMP",      "IFRAME",
                                                    "NOEMBED", "NOFRAMES", "TEXTAREA", "TITLE"};
static constexpr const char* WOX_TAG_NAMES[] = {"OPT", "FILE", "SET",   "BLOCK", "/BLOCK",
                                                "USE", "IF",   "/IF",   "ELSE",  "IFNOT",
                                                "DEF", "/DEF", "UNDEF", "UNSET", "ALTTEXT"};

static bool HasLetterIn(const char* name, size_t length, char first, char last) {
  for (size_t i = 0; i < length; ++i) {
    if (name[i] >= first && name[i] <= last) return true;
  }
  return false;
}

static bool IsCapitalsName(const char* name, size_t length) {
  return !HasLetterIn(name, length, 'a', 'z');
}

// Whether the name is one of wox's tags, compared as names are.
static bool IsWoxTagName(const char* name, size_t length) {
  for (const char* tag : WOX_TAG_NAMES) {
    if (std::strlen(tag) == length && NamesEqualN(name, tag, length)) return true;
  }
  return false;
}

enum class Opening { TEXT, MARKUP, COPIED };

// In the data of a page: '<' (or wox's opening delimiter) begins a markup
// only before a letter, '/' and a letter, '!' or '?', as an HTML reader
// takes it; a comment or a CDATA section is copied as it is.
static Opening OpenInData(RunContext* run, TextFile* input, TextFile* output, Lookahead* ahead) {
  if (TakeIf(input, ahead, IsAsciiLetter)) return Opening::MARKUP;
  // A processing instruction (<?xml ...?>) is a comment to HTML, up to the
  // first '>': copied as read.
  if (TakeChar(input, ahead, '?')) {
    PutText(output, ahead->text, ahead->length);
    CopyUntilEnd(run, input, output, CopiedPart::PROCESSING);
    return Opening::COPIED;
  }
  // A tag named by a macro: <${TAG} ...> or <$TAG ...>.
  if (TakeChar(input, ahead, '$')) {
    bool named = TakeChar(input, ahead, '{') || TakeIf(input, ahead, IsAsciiLetter);
    return named ? Opening::MARKUP : Opening::TEXT;
  }
  if (TakeChar(input, ahead, '/')) {
    return TakeIf(input, ahead, IsAsciiLetter) ? Opening::MARKUP : Opening::TEXT;
  }
  if (!TakeChar(input, ahead, '!')) return Opening::TEXT;
  if (TakeChar(input, ahead, '-')) {
    if (!TakeChar(input, ahead, '-')) return Opening::MARKUP;
    PutText(output, ahead->text, ahead->length);
    CopyUntilEnd(run, input, output, CopiedPart::COMMENT);
    return Opening::COPIED;
  }
  static constexpr char CDATA[] = "[CDATA[";
  for (const char* c = CDATA; *c != '\0'; ++c) {
    if (!TakeChar(input, ahead, *c)) return Opening::MARKUP;
  }
  PutText(output, ahead->text, ahead->length);
  CopyUntilEnd(run, input, output, CopiedPart::CDATA);
  return Opening::COPIED;
}

static bool IsNameCharacter(char c) { return IsAsciiLetter(c) || c == '/'; }

// In the content of a raw text element: only its end tag and wox's own
// tags in capitals begin a markup; anything else is text. A wox tag name
// in mixed case is text too, but it may have been meant as wox's: a
// warning says so.
static Opening OpenInRawText(RunContext* run, const HtmlState* state, TextFile* input,
                             uint16_t kind, Lookahead* ahead) {
  while (TakeIf(input, ahead, ahead->length == 1 ? IsNameCharacter : IsAsciiLetter)) {
  }
  const char* name = ahead->text + 1;
  size_t length = ahead->length - 1;
  char next = '\0';
  if (!PeekFileChar(input, &next)) return Opening::TEXT;
  const char* element = RAW_TEXT_ELEMENTS[state->rawText - 1];
  if ((kind & MARKUP_TYPE_HTML) && length == std::strlen(element) + 1 && name[0] == '/' &&
      NamesEqualN(name + 1, element, length - 1) &&
      (IsHtmlWhitespace(next) || next == '/' || next == '>')) {
    return Opening::MARKUP;
  }
  char close = CloseDelimiterFor(&run->syntax, kind & MARKUP_TYPE_WOX);
  if (!(kind & MARKUP_TYPE_WOX) || !IsWoxTagName(name, length) ||
      !(IsHtmlWhitespace(next) || next == close)) {
    return Opening::TEXT;
  }
  if (IsCapitalsName(name, length)) return Opening::MARKUP;
  if (!HasLetterIn(name, length, 'A', 'Z')) return Opening::TEXT;
  PrintFileMessage(&run->messages, MSG_WARNING, input,
                   "\"%.*s\" in the text of %s is read as text: wox's tags there are written in "
                   "capitals",
                   static_cast<int>(ahead->length), ahead->text, element);
  return Opening::TEXT;
}

// The capacity after a full buffer: doubled, so a long markup is copied a
// few times rather than once per 32 bytes, and never beyond the longest
// markup and its terminator.
static size_t GrownCapacity(size_t capacity) {
  size_t grown = capacity * 2;
  return grown < MARKUP_MAX_LENGTH + 1 ? grown : MARKUP_MAX_LENGTH + 1;
}

// Appends text to the markup buffer, which keeps room for the terminator.
// A markup past the longest one is refused with its file and first line.
static int GrowAndAppend(RunContext* run, const TextFile* input, uint32_t startLine,
                         MarkupText* markup, const char* text, size_t count) {
  while (count > 0) {
    size_t room = markup->capacity - 1 - markup->length;
    size_t take = room < count ? room : count;
    std::memcpy(markup->text + markup->length, text, take);
    markup->length += take;
    text += take;
    count -= take;
    if (count == 0) break;
    if (markup->capacity > MARKUP_MAX_LENGTH) {
      PrintFileMessage(&run->messages, MSG_ERROR, input,
                       "markup tag started on line %u is too long (more than %zu MiB)",
                       static_cast<unsigned>(startLine), MARKUP_MAX_LENGTH >> 20);
      return 0;
    }
    size_t capacity = GrownCapacity(markup->capacity);
    char* grown = static_cast<char*>(ResizeMemory(markup->text, capacity, "wox"));
    if (grown == nullptr) {
      PrintFileMessage(&run->messages, MSG_ERROR, nullptr,
                       "unable to reallocate memory for reading HTML file");
      return 0;
    }
    markup->text = grown;
    markup->capacity = capacity;
  }
  return 1;
}

// As GrowAndAppend; a text that fits is copied at once.
static int AppendToMarkup(RunContext* run, const TextFile* input, uint32_t startLine,
                          MarkupText* markup, const char* text, size_t count) {
  if (count >= markup->capacity - markup->length) {
    return GrowAndAppend(run, input, startLine, markup, text, count);
  }
  CopyShortRun(markup->text + markup->length, text, count);
  markup->length += count;
  return 1;
}

void OpenMarkupText(MarkupText* markup) { *markup = MarkupText{nullptr, 0, 0, 0, false, false}; }

void CloseMarkupText(MarkupText* markup) {
  if (markup->text != nullptr) FreeMemory(markup->text, "wox");
  *markup = MarkupText{nullptr, 0, 0, 0, false, false};
}

// Whether a quote at the end of the markup so far opens a value: it does
// after '=' and the white space behind it, as in HTML; elsewhere it is an
// ordinary character (it's, a"b).
static bool OpensQuotedValue(const MarkupText* markup) {
  size_t i = markup->length;
  while (i > 0 && IsHtmlWhitespace(markup->text[i - 1])) --i;
  return i > 0 && markup->text[i - 1] == '=';
}

// Inside a quoted value only its quote ends it; the other stops are those
// of any markup that are no closing character.
static constexpr ByteSet IN_DOUBLE_QUOTES = [] {
  ByteSet set{};
  MakeByteSet(&set, "\"\n\r\0$", 5);
  return set;
}();

static constexpr ByteSet IN_SINGLE_QUOTES = [] {
  ByteSet set{};
  MakeByteSet(&set, "'\n\r\0$", 5);
  return set;
}();

static const ByteSet* MarkupStopsFor(const MarkupSyntax* syntax, char quote) {
  if (quote == '\0') return &syntax->markupStops;
  return quote == '"' ? &IN_DOUBLE_QUOTES : &IN_SINGLE_QUOTES;
}

// Whether a quote at `at` opens a value, as OpensQuotedValue tells it for a
// markup whose bytes from `start` on are still in the input buffer.
static bool OpensQuotedValueAt(const unsigned char* start, const unsigned char* at) {
  while (at > start && IsHtmlWhitespace(static_cast<char>(at[-1]))) --at;
  return at > start && at[-1] == '=';
}

// What one scan of the input buffer found of a markup's body: where its
// closing character stands, and what the body holds.
struct BodyScan {
  const unsigned char* closer;
  const unsigned char* lastLine;  // the byte after its last line end; none without one
  uint32_t lineEnds;
  bool dollar;
};

// Scans a markup body that lies whole in the buffer from `start` on: the
// stops are looked for in place, the quote state and the line ends kept on
// the way. False when the buffer ends first or a NUL or a carriage return
// comes (the character-wise reading then decides what they mean).
[[gnu::always_inline]] static inline bool ScanBodyInBuffer(const MarkupSyntax* syntax,
                                                           const unsigned char* start,
                                                           const unsigned char* end, char closer,
                                                           BodyScan* scan) {
  const ByteSet* stops = &syntax->markupStops;
  char quote = '\0';
  *scan = BodyScan{nullptr, nullptr, 0, false};
  for (const unsigned char* at = start;; ++at) {
    at = FindFirstOf(stops, at, end);
    if (at == end) return false;
    auto c = static_cast<char>(*at);
    if (c == '\0' || c == '\r') return false;
    if (c == closer && quote == '\0') {
      scan->closer = at;
      return true;
    }
    if (c == '\n') {
      ++scan->lineEnds;
      scan->lastLine = at + 1;
    } else if (c == '$') {
      scan->dollar = true;
    } else if (c == quote) {
      quote = '\0';
      stops = &syntax->markupStops;
    } else if ((c == '"' || c == '\'') && quote == '\0' && OpensQuotedValueAt(start, at)) {
      quote = c;
      stops = MarkupStopsFor(syntax, quote);
    }
  }
}

// Most markups lie whole in the input buffer: a body that starts the
// markup's text is found by one scan there, copied at once and taken from
// the input as GetFileChar would take it (the lines and columns as its
// characters one by one would leave them). 0 with nothing taken when the
// scan cannot tell, or the markup is longer than one may be (the
// character-wise reading then reports it where it grows too long).
[[gnu::always_inline]] static inline int ReadBodyInBuffer(RunContext* run, TextFile* input,
                                                          MarkupText* markup, char closer,
                                                          uint32_t startLine) {
  if (markup->length != 0) return 0;
  HostStreamBuffer* buffer = HostBufferOf(input->stream);
  unsigned char* start = buffer->next;
  BodyScan scan;
  if (!ScanBodyInBuffer(&run->syntax, start, buffer->end, closer, &scan)) return 0;
  auto length = static_cast<size_t>(scan.closer - start);
  if (length > MARKUP_MAX_LENGTH) return 0;
  if (length < markup->capacity) {
    CopyShortRun(markup->text, start, length);
    markup->length = length;
  } else if (!GrowAndAppend(run, input, startLine, markup, reinterpret_cast<const char*>(start),
                            length)) {
    return -1;
  }
  buffer->next = start + length + 1;
  if (scan.lineEnds != 0) {
    input->lineNumber += scan.lineEnds;
    input->readColumn = static_cast<uint32_t>(scan.closer + 1 - scan.lastLine);
    input->writeColumn = 0;
    markup->lineEnds = true;
  } else {
    input->readColumn += static_cast<uint32_t>(length + 1);
  }
  markup->dollar = markup->dollar || scan.dollar;
  return 1;
}

// The markup up to its closing character, which is dropped; the opening
// one is already read. A closing character inside a quoted value is part
// of the value. The closing character is the one of the markup's kind:
// '>' for HTML (and wox's own under the HTML delimiters), the closing
// delimiter for wox's own alone.
// Character by character, the way for what the buffer does not tell: out
// of line, so that the reading of the markups that lie in the buffer
// keeps its registers to itself.
[[gnu::noinline]] static int ReadBodyByCharacters(RunContext* run, TextFile* input,
                                                  MarkupText* markup, char closer,
                                                  uint32_t startLine) {
  const MarkupSyntax* syntax = &run->syntax;
  char quote = '\0';
  char c;
  for (;;) {
    const char* piece;
    size_t pieceLength = TakeOrdinaryRun(input, MarkupStopsFor(syntax, quote), &piece);
    if (pieceLength > 0 && !AppendToMarkup(run, input, startLine, markup, piece, pieceLength)) {
      return -1;
    }
    if (!TakeStop(input, &c)) {
      if (HostInterrupted()) return -1;
      PrintFileMessage(&run->messages, MSG_ERROR, input,
                       "EOF encountered inside markup tag (started on line %u)",
                       static_cast<unsigned>(startLine));
      return -1;
    }
    if (c == '\0') {
      PrintFileMessage(&run->messages, MSG_ERROR, input,
                       "NUL byte encountered inside markup tag (started on line %u)",
                       static_cast<unsigned>(startLine));
      return -1;
    }
    if (c == closer && quote == '\0') return 1;
    if (c == '$') markup->dollar = true;
    if (c == '\n') markup->lineEnds = true;
    if (c == quote) {
      quote = '\0';
    } else if ((c == '"' || c == '\'') && quote == '\0' && OpensQuotedValue(markup)) {
      quote = c;
    }
    if (markup->length + 1 < markup->capacity) {
      markup->text[markup->length++] = c;
    } else if (!AppendToMarkup(run, input, startLine, markup, &c, 1)) {
      return -1;
    }
  }
}

[[gnu::always_inline]] static inline int ReadMarkupBody(RunContext* run, TextFile* input,
                                                        MarkupText* markup, uint16_t markupKind,
                                                        uint32_t startLine) {
  char closer = (markupKind & MARKUP_TYPE_HTML) ? '>' : run->syntax.closeDelimiter;
  int inBuffer = ReadBodyInBuffer(run, input, markup, closer, startLine);
  if (inBuffer != 0) return inBuffer;
  return ReadBodyByCharacters(run, input, markup, closer, startLine);
}

// The markup's tag name: its first characters up to white space (VT
// too) or '/' after the first. The text is terminated and holds no other
// NUL, so its terminator ends the name too.
struct CharacterFlags {
  bool of[256];
};

static constexpr CharacterFlags NAME_ENDS = [] {
  CharacterFlags ends{};
  for (char c : {' ', '\t', '\n', '\v', '\f', '\r', '/', '\0'}) {
    ends.of[static_cast<unsigned char>(c)] = true;
  }
  return ends;
}();

static size_t TagNameLength(const char* text) {
  size_t i = text[0] == '/' ? 1 : 0;
  while (!NAME_ENDS.of[static_cast<unsigned char>(text[i])]) ++i;
  return i;
}

// For each first letter of the raw text elements, svg and math, the
// lengths of those names, as bits: most tags (p, a, div, span, td, li)
// have none of them and need no look-up.
struct SpecialLengths {
  uint16_t byLetter[26];
};

static constexpr SpecialLengths SPECIAL_LENGTHS = [] {
  SpecialLengths special{};
  auto mark = [&special](const char* name) {
    size_t length = std::char_traits<char>::length(name);
    special.byLetter[(name[0] | 0x20) - 'a'] |= static_cast<uint16_t>(1u << length);
  };
  for (const char* name : RAW_TEXT_ELEMENTS) mark(name);
  mark("SVG");
  mark("MATH");
  return special;
}();

static bool MayBeSpecial(const char* name, size_t length) {
  static constexpr size_t LONGEST = 8;  // NOFRAMES, TEXTAREA
  if (length == 0 || length > LONGEST) return false;
  unsigned letter = static_cast<unsigned char>(name[0]) | 0x20u;
  return letter >= 'a' && letter <= 'z' &&
         (SPECIAL_LENGTHS.byLetter[letter - 'a'] >> length & 1u) != 0;
}

struct NameLengths {
  size_t of[std::size(RAW_TEXT_ELEMENTS)];
};

static constexpr NameLengths RAW_TEXT_LENGTHS = [] {
  NameLengths lengths{};
  for (size_t i = 0; i < std::size(RAW_TEXT_ELEMENTS); ++i) {
    lengths.of[i] = std::char_traits<char>::length(RAW_TEXT_ELEMENTS[i]);
  }
  return lengths;
}();

// Which raw text element the name is (from 1), or 0. The names that
// MayBeSpecial turns away need not be looked up.
static int RawTextElementOf(const char* name, size_t length) {
  char first = static_cast<char>(name[0] & ~0x20);
  for (size_t i = 0; i < std::size(RAW_TEXT_ELEMENTS); ++i) {
    if (RAW_TEXT_LENGTHS.of[i] == length && RAW_TEXT_ELEMENTS[i][0] == first &&
        NamesEqualN(name, RAW_TEXT_ELEMENTS[i], length)) {
      return static_cast<int>(i) + 1;
    }
  }
  return 0;
}

static bool IsForeignRoot(const char* name, size_t length) {
  return (length == 3 && NamesEqualN(name, "SVG", 3)) ||
         (length == 4 && NamesEqualN(name, "MATH", 4));
}

// Where the reading stands after an ordinary markup: a raw text element's
// start tag opens its content, its end tag closes it; svg and math open
// and close foreign content. Inside foreign content a markup whose name is
// not in capitals is the page's, not wox's.
[[gnu::always_inline]] static inline void FollowHtml(HtmlState* state, const MarkupText* markup,
                                                     uint16_t* kind) {
  if (!(*kind & MARKUP_TYPE_HTML)) return;
  const char* text = markup->text;
  size_t length = markup->nameLength;
  if (state->rawText != 0) {
    if (text[0] == '/' && RawTextElementOf(text + 1, length - 1) == state->rawText)
      state->rawText = 0;
    return;
  }
  if (state->foreignDepth > 0 && *kind == (MARKUP_TYPE_HTML | MARKUP_TYPE_WOX) &&
      !IsCapitalsName(text, length)) {
    *kind = MARKUP_TYPE_HTML;
  }
  // Most names (p, a, td, span) are none of the special ones: nothing
  // changes.
  size_t skip = text[0] == '/' ? 1 : 0;
  if (!MayBeSpecial(text + skip, length - skip)) return;
  if (text[0] == '/') {
    if (IsForeignRoot(text + 1, length - 1) && state->foreignDepth > 0) --state->foreignDepth;
  } else if (IsForeignRoot(text, length)) {
    bool selfClosing = markup->length > 0 && text[markup->length - 1] == '/';
    if (!selfClosing && state->foreignDepth < UINT16_MAX) ++state->foreignDepth;
  } else if (state->foreignDepth == 0) {
    state->rawText = static_cast<uint8_t>(RawTextElementOf(text, length));
  }
}

// The first bytes of an input: a page in UTF-16 or UTF-32 is refused, since
// wox reads ASCII and what extends it; a UTF-8 byte-order mark is kept only
// at the start of the page's own source: elsewhere (an include, a
// template, wox.def) it would be a stray character in the page.
static int CheckStartOfInput(RunContext* run, TextFile* input) {
  input->started = true;
  if (input->stream == nullptr) return 1;
  const unsigned char* b;
  size_t n = HostPeekBuffered(input->stream, &b);
  const char* encoding = nullptr;
  if (n >= 4 && ((b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) ||
                 (b[0] == 0xFF && b[1] == 0xFE && b[2] == 0 && b[3] == 0) ||
                 (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == '<') ||
                 (b[0] == '<' && b[1] == 0 && b[2] == 0 && b[3] == 0))) {
    encoding = "UTF-32";
  } else if (n >= 2 && ((b[0] == 0xFF && b[1] == 0xFE) || (b[0] == 0xFE && b[1] == 0xFF) ||
                        (b[0] == 0 && b[1] == '<') || (b[0] == '<' && b[1] == 0))) {
    encoding = "UTF-16";
  }
  if (encoding != nullptr) {
    PrintFileMessage(&run->messages, MSG_ERROR, input,
                     "the file is in %s, which wox does not read: save it as UTF-8", encoding);
    return 0;
  }
  if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF && !input->pageSource) {
    char c;
    for (int i = 0; i < 3; ++i) GetFileChar(input, &c);
    input->readColumn = 0;
  }
  return 1;
}

// Whether a tag's name follows at once in the buffer: a letter, or '/' and
// a letter; false when the buffer does not tell (the slow way decides).
static bool StartsWithName(TextFile* input) {
  HostStreamBuffer* buffer = HostBufferOf(input->stream);
  const unsigned char* next = buffer->next;
  size_t available = static_cast<size_t>(buffer->end - next);
  if (available == 0) return false;
  if (IsAsciiLetter(static_cast<char>(next[0]))) return true;
  return available >= 2 && next[0] == '/' && IsAsciiLetter(static_cast<char>(next[1]));
}

// Reads up to the next markup: plain text and what is text after an
// opening character go to the output; a comment or CDATA section is
// copied. 1 with the markup's first characters in the buffer, 0 at the
// end of the input.
static int FindMarkup(RunContext* run, HtmlState* state, TextFile* input, TextFile* output,
                      MarkupText* markup, uint16_t* kind, uint32_t* startLine) {
  const MarkupSyntax* syntax = &run->syntax;
  // Most markups are tags after a text in the buffer, found in one loop.
  char opener;
  if (state->rawText == 0 && output != nullptr && input->stream != nullptr &&
      FindTagInBuffer(syntax, input, output, &opener)) {
    *startLine = input->lineNumber;
    *kind = GetMarkupKind(syntax, opener);
    markup->length = 0;
    return 1;
  }
  for (;;) {
    if (!SkipPlaintext(run, input, output, &opener)) return 0;
    *startLine = input->lineNumber;
    *kind = GetMarkupKind(syntax, opener);
    // Most markups are tags whose name follows at once, in the buffer: the
    // body's reading takes it.
    if (state->rawText == 0 && StartsWithName(input)) {
      markup->length = 0;
      return 1;
    }
    Lookahead ahead;
    ahead.text[0] = opener;
    ahead.length = 1;
    Opening opening = state->rawText != 0 ? OpenInRawText(run, state, input, *kind, &ahead)
                                          : OpenInData(run, input, output, &ahead);
    if (opening == Opening::MARKUP) {
      std::memcpy(markup->text, ahead.text + 1, ahead.length - 1);
      markup->length = ahead.length - 1;
      markup->dollar = std::memchr(markup->text, '$', markup->length) != nullptr;
      return 1;
    }
    if (opening == Opening::TEXT) PutText(output, ahead.text, ahead.length);
  }
}

// The markup buffer, made at the first read.
static int PrepareMarkupText(RunContext* run, MarkupText* markup) {
  if (markup->text != nullptr) return 1;
  markup->text = static_cast<char*>(AllocMemory(MARKUP_BUFFER_SIZE, "wox"));
  if (markup->text == nullptr) {
    PrintFileMessage(&run->messages, MSG_ERROR, nullptr,
                     "unable to allocate memory to read HTML file");
    return 0;
  }
  markup->capacity = MARKUP_BUFFER_SIZE;
  return 1;
}

// No text read yet. The text itself is terminated when it ends (by
// FinishMarkup), or emptied by ReadMarkupInto for a caller that finds none.
static void ClearMarkupText(MarkupText* markup) {
  markup->length = 0;
  markup->dollar = false;
  markup->lineEnds = false;
}

// The rest of a markup whose opening was read: its body, terminated, its
// name, and where the reading of the page stands after it.
[[gnu::always_inline]] static inline int FinishMarkup(RunContext* run, HtmlState* state,
                                                      TextFile* input, MarkupText* markup,
                                                      uint16_t* kind, uint32_t startLine) {
  int read = ReadMarkupBody(run, input, markup, *kind, startLine);
  if (read < 0) return read;
  markup->text[markup->length] = '\0';
  markup->nameLength = TagNameLength(markup->text);
  FollowHtml(state, markup, kind);
  input->markupLine = startLine;
  return 1;
}

int ReadMarkupInto(RunContext* run, TextFile* input, TextFile* output, MarkupText* markup,
                   uint16_t* kind) {
  if (!PrepareMarkupText(run, markup)) return -1;
  ClearMarkupText(markup);
  markup->text[0] = '\0';
  input->markupLine = 0;
  UpdateStopTables(&run->syntax);
  if (!input->started && !CheckStartOfInput(run, input)) return -1;
  HtmlState* state = output != nullptr ? &output->html : &input->html;
  uint32_t startLine = 0;
  if (!FindMarkup(run, state, input, output, markup, kind, &startLine)) {
    return HostInterrupted() ? -1 : 0;
  }
  return FinishMarkup(run, state, input, markup, kind, startLine);
}

// Most markups of a page are tags in the input buffer that the taker
// writes back as read: they are read one after another here, each as
// ReadMarkupInto would read it (FindMarkup's first way), with what holds
// from one to the next (the buffer, the stop tables, the input's start)
// made ready once. The loop leaves to ReadMarkupInto what FindTagInBuffer
// does not find, and stops at references kept from the text, which the
// caller looks up before the next markup is carried out.
int ReadMarkupPast(RunContext* run, TextFile* input, TextFile* output, MarkupText* markup,
                   uint16_t* kind, const MarkupTaker* taker) {
  if (output == nullptr || input->stream == nullptr || !input->started || markup->text == nullptr) {
    return ReadMarkupInto(run, input, output, markup, kind);
  }
  UpdateStopTables(&run->syntax);
  const MarkupSyntax* syntax = &run->syntax;
  HtmlState* state = &output->html;
  for (;;) {
    if (state->rawText != 0 || run->textReferences.count != 0) break;
    ClearMarkupText(markup);
    input->markupLine = 0;
    char opener;
    if (!FindTagInBuffer(syntax, input, output, &opener)) break;
    *kind = GetMarkupKind(syntax, opener);
    int read = FinishMarkup(run, state, input, markup, kind, input->lineNumber);
    if (read != 1 || !taker->take(taker->context, *kind)) return read;
  }
  return ReadMarkupInto(run, input, output, markup, kind);
}

// A buffer of its own for this markup alone, handed over to the caller.
int ReadNextMarkup(RunContext* run, TextFile* input, TextFile* output, char** text,
                   uint16_t* kind) {
  MarkupText markup;
  OpenMarkupText(&markup);
  int read = ReadMarkupInto(run, input, output, &markup, kind);
  if (read != 1) {
    CloseMarkupText(&markup);
    return read;
  }
  *text = markup.text;
  return 1;
}
