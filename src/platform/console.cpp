// The console: wox's own buffer in front of standard output (or standard
// error, while the page itself goes to standard output). On a terminal
// every print is written at once so progress shows as it happens; else the
// buffer goes out when full, before a command runs and at program end.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

constexpr size_t CONSOLE_BUFFER_SIZE = 16384;

static int consoleDescriptor = STDOUT_FILENO;

static void WriteTo(int descriptor, const char* data, size_t count) {
  while (count > 0) {
    ssize_t n = write(descriptor, data, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a console that cannot be written loses its lines
    }
    data += n;
    count -= static_cast<size_t>(n);
  }
}

static void WriteOut(const char* data, size_t count) { WriteTo(consoleDescriptor, data, count); }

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
  WriteTo(STDERR_FILENO, text, length);
}

void HostConsoleFlush() {
  if (consoleUsed == 0) return;
  WriteOut(consoleBuffer, consoleUsed);
  consoleUsed = 0;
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
