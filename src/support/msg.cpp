// Diagnostics on the console. The message text is formatted once into a
// bounded buffer and then printed as an argument, so a percent sign that
// came from an argument is never read as a format again.

#include "support/msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "support/suballoc.h"

static constexpr const char* SEVERITY_MARKS[] = {"[-]", "[*]", "[!]"};
static constexpr const char* SEVERITY_WORDS[] = {"info", "warning", "error"};
static constexpr uint16_t HIGHEST_SEVERITY = MSG_ERROR;

void InitializeMessageLog(MessageLog* log) {
  log->threshold = MSG_INFO;
  log->form = MSG_FORM_WOX;
}

// "NAME:N: SEVERITY: TEXT", one write to standard error.
static void PrintGnuMessage(uint16_t severity, const char* name, uint32_t line, const char* text) {
  auto* buffer = static_cast<char*>(AllocMemory(MESSAGE_BUFFER_SIZE * 2, "msg"));
  if (!buffer) return;
  int length = std::snprintf(buffer, MESSAGE_BUFFER_SIZE * 2, "%s:%u: %s: %s\n", name,
                             static_cast<unsigned>(line), SEVERITY_WORDS[severity], text);
  if (length > 0) {
    size_t size = static_cast<size_t>(length) < MESSAGE_BUFFER_SIZE * 2
                      ? static_cast<size_t>(length)
                      : MESSAGE_BUFFER_SIZE * 2 - 1;
    buffer[size - 1] = '\n';  // a cut line still ends
    HostPrintDiagnostic(buffer, size);
  }
  FreeMemory(buffer, "msg");
}

void PrintMessageV(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                   const char* format, va_list args) {
  // Hidden messages cost nothing: no buffer, no formatting.
  if (log != nullptr && severity < log->threshold) return;
  auto* buffer = static_cast<char*>(AllocMemory(MESSAGE_BUFFER_SIZE, "msg"));
  if (!buffer) return;
  std::vsnprintf(buffer, MESSAGE_BUFFER_SIZE, format, args);  // cut when too long
  uint16_t mark = severity < HIGHEST_SEVERITY ? severity : HIGHEST_SEVERITY;
  if (log != nullptr && log->form == MSG_FORM_GNU && name != nullptr) {
    PrintGnuMessage(mark, name, line, buffer);
    FreeMemory(buffer, "msg");
    return;
  }
  HostPrint("%s ", SEVERITY_MARKS[mark]);
  if (name) HostPrint("%s line %u: ", name, static_cast<unsigned>(line));
  HostPrint("%s\n", buffer);
  FreeMemory(buffer, "msg");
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
