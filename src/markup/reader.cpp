// The markup reader. Plain text is copied character by character; a markup
// runs from '<' or the program's opening delimiter to the first closing
// character of the same kind that stands outside double quotes.
#include "markup/reader.h"

#include "markup/textfile.h"
#include "platform/interrupt.h"
#include "support/msg.h"
#include "support/suballoc.h"

char MarkupOpenDelimiter = '<';
char MarkupCloseDelimiter = '>';

uint16_t GetMarkupKind(char c) {
  uint16_t kind = 0;
  if (c == '<' || c == '>') kind |= MARKUP_TYPE_HTML;
  if (c == MarkupOpenDelimiter || c == MarkupCloseDelimiter) kind |= MARKUP_TYPE_WOX;
  return kind;
}

char OpenDelimiterFor(uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? MarkupOpenDelimiter : '<';
}

char CloseDelimiterFor(uint16_t kind) {
  return (kind & MARKUP_TYPE_WOX) ? MarkupCloseDelimiter : '>';
}

// Copies plain text up to the next opening character. A line end is dropped
// when its input line held something (markup, as a rule) while nothing has
// been written on the current output line: a line that held only a tag that
// wrote nothing leaves no empty line, while empty input lines stay.
static int SkipPlaintext(TextFile* input, TextFile* output, char* opener) {
  char c;
  for (;;) {
    uint32_t column = input->readColumn;
    if (!GetFileChar(input, &c)) return 0;
    if (c == '<' || c == MarkupOpenDelimiter) {
      *opener = c;
      return 1;
    }
    if (output == nullptr) continue;
    if (c == '\n' && column > 0 && output->writeColumn == 0) continue;
    PutFileChar(output, c);
  }
}

int ReadNextMarkup(TextFile* input, TextFile* output, char** text, uint16_t* kind) {
  size_t capacity = MARKUP_BUFFER_SIZE;
  char* buffer = static_cast<char*>(AllocMemory(capacity, "wox"));
  if (buffer == nullptr) {
    PrintMessage(MSG_ERROR, nullptr, "unable to allocate memory to read HTML file");
    return -1;
  }
  char opener;
  if (!SkipPlaintext(input, output, &opener)) {
    FreeMemory(buffer, "wox");
    return HostInterrupted() ? -1 : 0;
  }
  uint16_t markupKind = GetMarkupKind(opener);
  uint32_t startLine = input->lineNumber;
  bool inQuotes = false;
  size_t length = 0;
  char c;
  for (;;) {
    if (!GetFileChar(input, &c)) {
      FreeMemory(buffer, "wox");
      if (HostInterrupted()) return -1;
      PrintMessage(MSG_ERROR, input, "EOF encountered inside markup tag (started on line %u)",
                   static_cast<unsigned>(startLine));
      return -1;
    }
    if ((c == '>' || c == MarkupCloseDelimiter) && !inQuotes && GetMarkupKind(c) == markupKind) {
      break;
    }
    if (c == '"') inQuotes = !inQuotes;
    buffer[length++] = c;
    if (length == capacity) {
      char* grown = static_cast<char*>(ResizeMemory(buffer, capacity + MARKUP_BUFFER_GROWTH, "wox"));
      if (grown == nullptr) {
        PrintMessage(MSG_ERROR, nullptr, "unable to reallocate memory for reading HTML file");
        FreeMemory(buffer, "wox");
        return -1;
      }
      buffer = grown;
      capacity += MARKUP_BUFFER_GROWTH;
    }
  }
  buffer[length] = '\0';
  *text = buffer;
  *kind = markupKind;
  return 1;
}
