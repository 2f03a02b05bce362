// The console: wox's own buffer in front of standard output (or standard
// error, while the page itself goes to standard output). On a terminal
// every print is written at once so progress shows as it happens; else the
// buffer goes out when full, before a command runs and at program end.
#include "platform/console.h"

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"
#include "platform/writing.h"

constexpr size_t CONSOLE_BUFFER_SIZE = 16384;

static int consoleDescriptor = STDOUT_FILENO;

// A console that cannot be written loses its lines.
static void WriteTo(int descriptor, const char* data, size_t count) {
  HostWriteAll(descriptor, data, count);
}

// The capture of a page built ahead of its turn: records of a stream mark
// (CAPTURED_CONSOLE, CAPTURED_PROGRESS or CAPTURED_ERRORS), a 32-bit
// length and the bytes, in the order written; consecutive bytes for one
// stream share a record.
constexpr char CAPTURED_CONSOLE = 'O';
constexpr char CAPTURED_PROGRESS = 'P';
constexpr char CAPTURED_ERRORS = 'E';
constexpr size_t CAPTURE_HEADER = 1 + sizeof(uint32_t);

struct ConsoleCapture {
  char* bytes;
  size_t used;
  size_t size;
  size_t lastRecord;  // where the last record starts
  bool active;
  bool discarding;  // what is printed is dropped
};

static ConsoleCapture capture;

static bool Reserve(size_t count) {
  if (capture.used + count <= capture.size) return true;
  size_t size = capture.size ? capture.size : 4096;
  while (size < capture.used + count) size *= 2;
  auto* grown = static_cast<char*>(HostHeapResize(capture.bytes, size));
  if (!grown) return false;
  capture.bytes = grown;
  capture.size = size;
  return true;
}

static void Capture(char stream, const char* data, size_t count) {
  if (capture.discarding || count == 0) return;
  bool extend = capture.used > 0 && capture.bytes[capture.lastRecord] == stream;
  if (!Reserve(count + (extend ? 0 : CAPTURE_HEADER))) return;
  if (!extend) {
    capture.lastRecord = capture.used;
    capture.bytes[capture.used] = stream;
    uint32_t zero = 0;
    std::memcpy(capture.bytes + capture.used + 1, &zero, sizeof zero);
    capture.used += CAPTURE_HEADER;
  }
  uint32_t length;
  std::memcpy(&length, capture.bytes + capture.lastRecord + 1, sizeof length);
  length += static_cast<uint32_t>(count);
  std::memcpy(capture.bytes + capture.lastRecord + 1, &length, sizeof length);
  std::memcpy(capture.bytes + capture.used, data, count);
  capture.used += count;
}

// Where the copy of the messages goes (-1: nowhere), and whether what is
// being written is a progress line, which it leaves out. Progress lines
// reach the buffer only while it is empty and are flushed at once when a
// copy or a capture needs them apart.
static int teeDescriptor = -1;
static bool writingProgress;

static void WriteOut(const char* data, size_t count) {
  if (capture.active) {
    Capture(writingProgress ? CAPTURED_PROGRESS : CAPTURED_CONSOLE, data, count);
    return;
  }
  WriteTo(consoleDescriptor, data, count);
  if (teeDescriptor >= 0 && !writingProgress) WriteTo(teeDescriptor, data, count);
}

void HostTeeConsole(int descriptor) { teeDescriptor = descriptor; }

static char consoleBuffer[CONSOLE_BUFFER_SIZE];
static size_t consoleUsed;
static int consoleStarted;
static int consoleIsTerminal;

static void StartConsole() {
  if (consoleStarted) return;
  consoleStarted = 1;
  consoleIsTerminal = isatty(consoleDescriptor);
  std::atexit(HostConsoleFlush);
}

void HostConsoleToErrors() {
  StartConsole();
  HostConsoleFlush();
  consoleDescriptor = STDERR_FILENO;
  consoleIsTerminal = isatty(consoleDescriptor);
}

int HostConsoleDescriptor() { return consoleDescriptor; }

void HostPrintDiagnostic(const char* text, size_t length) {
  if (consoleDescriptor == STDERR_FILENO) {
    HostPrintText(text, length);
    return;
  }
  // What waits on standard output goes first, so that the two streams keep
  // their order wherever they end up together.
  HostConsoleFlush();
  if (capture.active) {
    Capture(CAPTURED_ERRORS, text, length);
    return;
  }
  WriteTo(STDERR_FILENO, text, length);
  if (teeDescriptor >= 0) WriteTo(teeDescriptor, text, length);
}

void HostStartConsoleCapture(bool discard) {
  HostConsoleFlush();
  capture.used = 0;
  capture.active = true;
  capture.discarding = discard;
}

const char* HostStopConsoleCapture(size_t* length) {
  HostConsoleFlush();
  capture.active = false;
  *length = capture.used;
  return capture.bytes;
}

static void PrintProgressText(const char* text, size_t length);

void HostReplayConsole(const char* bytes, size_t length) {
  while (length >= CAPTURE_HEADER) {
    uint32_t count;
    std::memcpy(&count, bytes + 1, sizeof count);
    if (count > length - CAPTURE_HEADER) return;
    const char* text = bytes + CAPTURE_HEADER;
    if (bytes[0] == CAPTURED_ERRORS) {
      HostPrintDiagnostic(text, count);
    } else if (bytes[0] == CAPTURED_PROGRESS) {
      PrintProgressText(text, count);
    } else {
      HostPrintText(text, count);
    }
    bytes += CAPTURE_HEADER + count;
    length -= CAPTURE_HEADER + count;
  }
}

void HostConsoleFlush() {
  if (consoleUsed == 0) return;
  WriteOut(consoleBuffer, consoleUsed);
  consoleUsed = 0;
}

static bool silent;

void HostSetSilent(bool quiet) { silent = quiet; }

// A progress line is written apart from the rest when a copy or a capture
// must tell it apart: what waits is flushed before it, and it at once.
static bool StartProgress() {
  if (!capture.active && teeDescriptor < 0) return false;
  HostConsoleFlush();
  writingProgress = true;
  return true;
}

static void EndProgress(bool apart) {
  if (!apart) return;
  HostConsoleFlush();
  writingProgress = false;
}

void HostPrintProgress(const char* format, ...) {
  if (silent) return;
  bool apart = StartProgress();
  va_list args;
  va_start(args, format);
  HostPrintV(format, args);
  va_end(args);
  EndProgress(apart);
}

static void PrintProgressText(const char* text, size_t length) {
  bool apart = StartProgress();
  HostPrintText(text, length);
  EndProgress(apart);
}

void HostPrintText(const char* text, size_t length) {
  StartConsole();
  if (length > CONSOLE_BUFFER_SIZE - consoleUsed) {
    HostConsoleFlush();
    if (length > CONSOLE_BUFFER_SIZE) {
      WriteOut(text, length);
      return;
    }
  }
  std::memcpy(consoleBuffer + consoleUsed, text, length);
  consoleUsed += length;
  if (consoleIsTerminal) HostConsoleFlush();
}

void HostPrintV(const char* format, va_list args) {
  StartConsole();
  va_list again;
  va_copy(again, args);
  size_t room = CONSOLE_BUFFER_SIZE - consoleUsed;
  int n = std::vsnprintf(consoleBuffer + consoleUsed, room, format, args);
  if (n >= 0 && static_cast<size_t>(n) < room) {
    consoleUsed += static_cast<size_t>(n);
    if (consoleIsTerminal) HostConsoleFlush();
  } else if (n >= 0) {
    // Did not fit behind what is waiting (the cut copy is not counted):
    // format it again into the emptied buffer, or a block of its own.
    HostConsoleFlush();
    size_t length = static_cast<size_t>(n);
    if (length < CONSOLE_BUFFER_SIZE) {
      std::vsnprintf(consoleBuffer, CONSOLE_BUFFER_SIZE, format, again);
      consoleUsed = length;
      if (consoleIsTerminal) HostConsoleFlush();
    } else if (char* block = static_cast<char*>(HostHeapAlloc(length + 1))) {
      std::vsnprintf(block, length + 1, format, again);
      WriteOut(block, length);
      HostHeapFree(block);
    }
  }
  va_end(again);
}

void HostPrint(const char* format, ...) {
  va_list args;
  va_start(args, format);
  HostPrintV(format, args);
  va_end(args);
}
