// Diagnostics: one console line per message with its severity mark, the
// name and line of the file being read, and the text. A run's MessageLog
// holds the threshold that hides the lower severities (OPT QUIET).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

enum MessageSeverity : uint16_t {
  MSG_INFO = 0,
  MSG_WARNING = 1,
  MSG_ERROR = 2,
};

constexpr size_t MESSAGE_BUFFER_SIZE = 1024;

enum MessageForm : uint16_t {
  MSG_FORM_WOX = 0,  // "MARK NAME line N: TEXT" on the console
  MSG_FORM_GNU = 1,  // "NAME:N: SEVERITY: TEXT" on standard error, when there is a file
};

struct MessageLog {
  uint16_t threshold;  // messages below it are not shown
  uint16_t form;       // how a message about a file's line is written
};

void InitializeMessageLog(MessageLog* log);

// A message about the line of a file: "MARK NAME line N: TEXT"; without a
// name (none), "MARK TEXT". Without a log every message is shown. In the
// GNU form a message about a file's line is "NAME:N: SEVERITY: TEXT" on
// standard error, where editors and build tools read it.
void PrintMessageAt(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                    const char* format, ...) __attribute__((format(printf, 5, 6)));
void PrintMessageV(const MessageLog* log, uint16_t severity, const char* name, uint32_t line,
                   const char* format, va_list args);
void SetMessageThreshold(MessageLog* log, uint16_t level);
void SetMessageForm(MessageLog* log, uint16_t form);
