// Diagnostics: one console line per message with its severity mark, the
// name and line of the file being read, and the text; a threshold hides the
// lower severities. Also the debug log that the pool's checks write to.
#pragma once

#include <cstddef>
#include <cstdint>

struct TextFile;

enum MessageSeverity : uint16_t {
  MSG_INFO = 0,
  MSG_WARNING = 1,
  MSG_ERROR = 2,
};

constexpr size_t MESSAGE_BUFFER_SIZE = 1024;

void PrintMessage(uint16_t severity, const TextFile* file, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void SetMessageThreshold(uint16_t level);
uint16_t GetMessageThreshold();

void OpenDebugLog(const char* filename);
void CloseDebugLog();
void WriteDebugLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
