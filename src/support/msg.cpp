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
static constexpr uint16_t HIGHEST_SEVERITY = MSG_ERROR;

void InitializeMessageLog(MessageLog* log) { log->threshold = MSG_INFO; }

void PrintMessageV(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                   const char* format, va_list args) {
  // Hidden messages cost nothing: no buffer, no formatting.
  if (log != nullptr && severity < log->threshold) return;
  auto* buffer = static_cast<char*>(AllocMemory(MESSAGE_BUFFER_SIZE, "msg"));
  if (!buffer) return;
  std::vsnprintf(buffer, MESSAGE_BUFFER_SIZE, format, args);  // cut when too long
  HostPrint("%s ", SEVERITY_MARKS[severity < HIGHEST_SEVERITY ? severity : HIGHEST_SEVERITY]);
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

uint16_t GetMessageThreshold(const MessageLog* log) { return log->threshold; }
