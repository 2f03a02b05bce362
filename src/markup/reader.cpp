// The markup reader. Plain text is copied to the output as it is read; a
// markup runs from '<' or the program's opening delimiter to the first
// closing character of the same kind that stands outside double quotes.
// A NUL byte is kept in plain text and refused inside a markup, whose parts
// are C strings from then on.
// Ordinary characters are taken from the input stream's buffer in runs;
// every other character goes through GetFileChar.
#include "markup/reader.h"

#include <cstring>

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

uint16_t GetMarkupKind(const MarkupSyntax* syntax, char c) {
  uint16_t kind = 0;
  if (c == '<' || c == '>') kind |= MARKUP_TYPE_HTML;
  if (c == syntax->openDelimiter || c == syntax->closeDelimiter) kind |= MARKUP_TYPE_WOX;
  return kind;
}

char OpenDelimiterFor(const MarkupSyntax* syntax, uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? syntax->openDelimiter : '<';
}

char CloseDelimiterFor(const MarkupSyntax* syntax, uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? syntax->closeDelimiter : '>';
}

// The stop tables follow the program's delimiters, which change only
// between markups.
static void MarkStops(StopTable* table, const char* characters, char delimiter) {
  for (bool& stop : table->stops) stop = false;
  for (const char* c = characters; *c != '\0'; ++c) {
    table->stops[static_cast<unsigned char>(*c)] = true;
  }
  table->stops[static_cast<unsigned char>(delimiter)] = true;
}

static void UpdateStopTables(MarkupSyntax* syntax) {
  if (syntax->tableOpen == syntax->openDelimiter && syntax->tableClose == syntax->closeDelimiter) {
    return;
  }
  MarkStops(&syntax->plainStops, "<\n\r", syntax->openDelimiter);
  MarkStops(&syntax->markupStops, ">\"\n\r", syntax->closeDelimiter);
  // A markup's parts are C strings: a NUL byte would cut them short.
  syntax->markupStops.stops[0] = true;
  syntax->tableOpen = syntax->openDelimiter;
  syntax->tableClose = syntax->closeDelimiter;
}

// The run of buffered input characters, from the next one on, up to the
// first stop; the characters are taken from the input as GetFileChar would
// take them one by one (each adds one to readColumn). The run is empty when
// the buffer is used up or a stop comes first.
static size_t TakeOrdinaryRun(TextFile* input, const StopTable* table, const char** run) {
  size_t length = HostTakeRun(input->stream, table->stops, run);
  input->readColumn += static_cast<uint32_t>(length);
  return length;
}

// Copies plain text up to the next opening character. A line end is dropped
// when its input line held something (markup, as a rule) while nothing has
// been written on the current output line: a line that held only a tag that
// wrote nothing leaves no empty line, while empty input lines stay. Runs of
// ordinary characters go to the output as blocks, which is what writing
// them one by one would do.
static int SkipPlaintext(const MarkupSyntax* syntax, TextFile* input, TextFile* output,
                         char* opener) {
  if (input->stream == nullptr) return 0;
  char c;
  for (;;) {
    const char* run;
    size_t length = TakeOrdinaryRun(input, &syntax->plainStops, &run);
    if (length > 0 && output != nullptr) PutFileRun(output, run, length);
    uint32_t column = input->readColumn;
    if (!GetFileChar(input, &c)) return 0;
    if (c == '<' || c == syntax->openDelimiter) {
      *opener = c;
      return 1;
    }
    if (output == nullptr) continue;
    if (c == '\n' && column > 0 && output->writeColumn == 0) continue;
    PutFileChar(output, c);
  }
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
static int AppendToMarkup(RunContext* run, const TextFile* input, uint32_t startLine,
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

void OpenMarkupText(MarkupText* markup) { *markup = MarkupText{nullptr, 0, 0}; }

void CloseMarkupText(MarkupText* markup) {
  if (markup->text != nullptr) FreeMemory(markup->text, "wox");
  *markup = MarkupText{nullptr, 0, 0};
}

// The markup up to its closing character, which is dropped; the opening
// one is already read.
static int ReadMarkupBody(RunContext* run, TextFile* input, MarkupText* markup,
                          uint16_t markupKind) {
  const MarkupSyntax* syntax = &run->syntax;
  uint32_t startLine = input->lineNumber;
  bool inQuotes = false;
  char c;
  for (;;) {
    const char* piece;
    size_t pieceLength = TakeOrdinaryRun(input, &syntax->markupStops, &piece);
    if (pieceLength > 0 && !AppendToMarkup(run, input, startLine, markup, piece, pieceLength)) {
      return -1;
    }
    if (!GetFileChar(input, &c)) {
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
    if ((c == '>' || c == syntax->closeDelimiter) && !inQuotes &&
        GetMarkupKind(syntax, c) == markupKind) {
      return 1;
    }
    if (c == '"') inQuotes = !inQuotes;
    if (markup->length + 1 < markup->capacity) {
      markup->text[markup->length++] = c;
    } else if (!AppendToMarkup(run, input, startLine, markup, &c, 1)) {
      return -1;
    }
  }
}

int ReadMarkupInto(RunContext* run, TextFile* input, TextFile* output, MarkupText* markup,
                   uint16_t* kind) {
  if (markup->text == nullptr) {
    markup->text = static_cast<char*>(AllocMemory(MARKUP_BUFFER_SIZE, "wox"));
    if (markup->text == nullptr) {
      PrintFileMessage(&run->messages, MSG_ERROR, nullptr,
                       "unable to allocate memory to read HTML file");
      return -1;
    }
    markup->capacity = MARKUP_BUFFER_SIZE;
  }
  markup->length = 0;
  markup->text[0] = '\0';
  MarkupSyntax* syntax = &run->syntax;
  UpdateStopTables(syntax);
  char opener;
  if (!SkipPlaintext(syntax, input, output, &opener)) return HostInterrupted() ? -1 : 0;
  uint16_t markupKind = GetMarkupKind(syntax, opener);
  int read = ReadMarkupBody(run, input, markup, markupKind);
  if (read < 0) return read;
  markup->text[markup->length] = '\0';
  *kind = markupKind;
  return 1;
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
