// Diagnostics on the console and the debug log. The message text is formatted
// once into a bounded buffer and then printed as an argument, so a percent
// sign that came from an argument is never read as a format again.

#include "support/msg.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "markup/textfile.h"
#include "platform/host.h"
#include "support/suballoc.h"

static constexpr const char* SEVERITY_MARKS[] = {"[-]", "[*]", "[!]"};
static constexpr uint16_t HIGHEST_SEVERITY = MSG_ERROR;
static constexpr size_t DEBUG_BUFFER_SIZE = 1024;

static uint16_t messageThreshold;
static HostStream* debugLog;

void PrintMessage(uint16_t severity, const TextFile* file, const char* format, ...) {
  // Hidden messages cost nothing: no buffer, no formatting.
  if (severity < messageThreshold) return;
  auto* buffer = static_cast<char*>(AllocMemory(MESSAGE_BUFFER_SIZE, "msg"));
  if (!buffer) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, MESSAGE_BUFFER_SIZE, format, args);  // cut when too long
  va_end(args);
  HostPrint("%s ", SEVERITY_MARKS[severity < HIGHEST_SEVERITY ? severity : HIGHEST_SEVERITY]);
  if (file) {
    HostPrint("%s line %u: ", file->name ? file->name : "",
              static_cast<unsigned>(file->lineNumber));
  }
  HostPrint("%s\n", buffer);
  FreeMemory(buffer, "msg");
}

void SetMessageThreshold(uint16_t level) {
  messageThreshold = level < HIGHEST_SEVERITY ? level : HIGHEST_SEVERITY;
}

uint16_t GetMessageThreshold() { return messageThreshold; }

void OpenDebugLog(const char* filename) {
  CloseDebugLog();
  HostRemove(filename);
  debugLog = HostOpen(filename, "at");
  if (!debugLog) {
    HostPrint("wox: unable to open debug file \"%s\", aborting\n", filename ? filename : "");
    HostExit(1);
  }
}

void CloseDebugLog() {
  if (!debugLog) return;
  HostClose(debugLog);
  debugLog = nullptr;
}

// The pool's own checks write here, so the buffer must not come from the pool.
void WriteDebugLog(const char* format, ...) {
  auto* buffer = static_cast<char*>(HostHeapAlloc(DEBUG_BUFFER_SIZE));
  if (!buffer) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(buffer, DEBUG_BUFFER_SIZE, format, args);
  va_end(args);
  if (debugLog) {
    HostWrite(debugLog, buffer, std::strlen(buffer));
    HostFlush(debugLog);
  }
  HostHeapFree(buffer);
}
