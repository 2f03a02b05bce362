// Diagnostics on the console. The message text is formatted once into a
// bounded buffer and then printed as an argument, so a percent sign that
// came from an argument is never read as a format again.

#include "support/msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "support/strings.h"
#include "support/suballoc.h"

static constexpr const char* SEVERITY_MARKS[] = {"[-]", "[*]", "[!]"};
static constexpr const char* SEVERITY_WORDS[] = {"info", "warning", "error"};
static constexpr uint16_t HIGHEST_SEVERITY = MSG_ERROR;

// A message's line for standard error holds the text and a file's name.
static constexpr size_t GNU_LINE_SIZE = MESSAGE_BUFFER_SIZE * 2;

void InitializeMessageLog(MessageLog* log) {
  log->threshold = MSG_INFO;
  log->form = MSG_FORM_WOX;
  log->prefix[0] = '\0';
}

// The place's name as the GNU form shows it: a file's relative name behind
// the way from where wox started, with '/' between the parts. Standard
// input ("-") and names that are no file's stay as they are.
static void ShowPlaceName(const MessagePlace* place, char* text, size_t size) {
  const char* name = place->name != nullptr ? place->name : "";
  bool file = place->prefix != nullptr;
  bool relative =
      name[0] != '\0' && name[0] != '/' && name[0] != '\\' && !(name[0] == '-' && name[1] == '\0');
  size_t used = 0;
  auto append = [&](const char* part) {
    for (; *part != '\0' && used + 1 < size; ++part) text[used++] = *part;
  };
  if (file && relative) append(place->prefix);
  append(name);
  text[used] = '\0';
  for (size_t i = 0; file && i < used; ++i) {
    if (text[i] == '\\') text[i] = '/';
  }
}

// The lines of one message for standard error, gathered for one write.
struct GnuLines {
  char* text;
  size_t used;
  size_t size;
};

// "NAME:N: WORD: TEXT" after the lines gathered; a line cut to fit still
// ends.
static void AppendGnuLine(GnuLines* lines, const MessagePlace* place, const char* word,
                          const char* text) {
  char name[GNU_LINE_SIZE];
  ShowPlaceName(place, name, sizeof name);
  size_t room = lines->size - lines->used;
  if (room > GNU_LINE_SIZE) room = GNU_LINE_SIZE;
  if (room < 2) return;
  int length = std::snprintf(lines->text + lines->used, room, "%s:%u: %s: %s\n", name,
                             static_cast<unsigned>(place->line), word, text);
  if (length <= 0) return;
  size_t size = static_cast<size_t>(length) < room ? static_cast<size_t>(length) : room - 1;
  lines->text[lines->used + size - 1] = '\n';
  lines->used += size;
}

// One note for standard error: the use that replayed a body.
static void AppendGnuNote(GnuLines* lines, const MessageNote* note) {
  char text[MESSAGE_BUFFER_SIZE];
  std::snprintf(text, sizeof text, "in expansion of %s \"%s\"", note->kind, note->macro);
  AppendGnuLine(lines, &note->used, "note", text);
}

// The replays left out between the innermost notes and the outermost.
static size_t SkippedNotes(size_t count) {
  return count > MESSAGE_NOTES ? count - MESSAGE_NOTES : 0;
}

// "NAME:N: SEVERITY: TEXT" and a note for each replay, one write to
// standard error.
static void PrintGnuMessage(uint16_t severity, const MessagePlace* place, const MessageNote* notes,
                            size_t count, const char* text) {
  size_t shown = count < MESSAGE_NOTES ? count : MESSAGE_NOTES;
  GnuLines lines = {nullptr, 0, GNU_LINE_SIZE * (shown + 2)};
  lines.text = static_cast<char*>(AllocMemory(lines.size, "msg"));
  if (!lines.text) return;
  AppendGnuLine(&lines, place, SEVERITY_WORDS[severity], text);
  for (size_t i = 0; i < shown; ++i) {
    if (i + 1 == shown && SkippedNotes(count) > 0) {
      char skipped[MESSAGE_BUFFER_SIZE];
      std::snprintf(skipped, sizeof skipped, "(%zu more expansions not shown)",
                    SkippedNotes(count));
      AppendGnuLine(&lines, &notes[i].used, "note", skipped);
    }
    AppendGnuNote(&lines, &notes[i]);
  }
  HostPrintDiagnostic(lines.text, lines.used);
  FreeMemory(lines.text, "msg");
}

// A note in the wox form, indented under the message's text: the replay
// with the place of its body's declaration when that is known.
static void PrintWoxNote(const MessageNote* note) {
  const MessagePlace* used = &note->used;
  if (note->declared.name == nullptr) {
    HostPrint("    in %s \"%s\", used at %s line %u\n", note->kind, note->macro, used->name,
              static_cast<unsigned>(used->line));
    return;
  }
  HostPrint("    in %s \"%s\" defined at %s line %u, used at %s line %u\n", note->kind, note->macro,
            note->declared.name, static_cast<unsigned>(note->declared.line), used->name,
            static_cast<unsigned>(used->line));
}

static void PrintWoxMessage(uint16_t severity, const MessagePlace* place, const MessageNote* notes,
                            size_t count, const char* text) {
  HostPrint("%s ", SEVERITY_MARKS[severity]);
  if (place->name) HostPrint("%s line %u: ", place->name, static_cast<unsigned>(place->line));
  HostPrint("%s\n", text);
  size_t shown = count < MESSAGE_NOTES ? count : MESSAGE_NOTES;
  for (size_t i = 0; i < shown; ++i) {
    if (i + 1 == shown && SkippedNotes(count) > 0) {
      HostPrint("    (%zu more replays not shown)\n", SkippedNotes(count));
    }
    PrintWoxNote(&notes[i]);
  }
}

void PrintNotedMessageV(const MessageLog* log, uint16_t severity, const MessagePlace* at,
                        const MessagePlace* origin, const MessageNote* notes, size_t count,
                        const char* format, va_list args) {
  // Hidden messages cost nothing: no buffer, no formatting.
  if (log != nullptr && severity < log->threshold) return;
  auto* buffer = static_cast<char*>(AllocMemory(MESSAGE_BUFFER_SIZE, "msg"));
  if (!buffer) return;
  std::vsnprintf(buffer, MESSAGE_BUFFER_SIZE, format, args);  // cut when too long
  uint16_t mark = severity < HIGHEST_SEVERITY ? severity : HIGHEST_SEVERITY;
  if (log != nullptr && log->form == MSG_FORM_GNU && at->name != nullptr) {
    PrintGnuMessage(mark, origin, notes, count, buffer);
  } else {
    PrintWoxMessage(mark, at, notes, count, buffer);
  }
  FreeMemory(buffer, "msg");
}

void PrintMessageV(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                   const char* format, va_list args) {
  MessagePlace place = {name, log != nullptr ? log->prefix : "", line};
  PrintNotedMessageV(log, severity, &place, &place, nullptr, 0, format, args);
}

void PrintMessageAtPlace(const MessageLog* log, uint16_t severity, const MessagePlace* place,
                         const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintNotedMessageV(log, severity, place, place, nullptr, 0, format, args);
  va_end(args);
}

void PrintMessageAt(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                    const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintMessageV(log, severity, name, line, format, args);
  va_end(args);
}

void SetMessageThreshold(MessageLog* log, uint16_t level) {
  log->threshold = level < HIGHEST_SEVERITY ? level : HIGHEST_SEVERITY;
}

void SetMessageForm(MessageLog* log, uint16_t form) { log->form = form; }

void SetMessagePrefix(MessageLog* log, const char* prefix) {
  if (std::strlen(prefix) >= sizeof log->prefix) prefix = "";
  CopyStringCut(log->prefix, prefix, sizeof log->prefix);
}
