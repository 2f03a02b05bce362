// The host layer: the one place where wox calls the operating system.
// It stands in for the MS-DOS run time the program was designed on: text and
// binary streams, file status, deletion, temporary files, the environment,
// the current directory, the command interpreter, local time and the console.
// Names passed in use '\' between directories; '\' becomes '/' only here.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <ctime>

// An open stream. Text mode ("r", "w", "at") drops carriage returns and ends
// at a Ctrl-Z on reading, and stores every line end as CR LF on writing.
// Binary mode ("rb") passes bytes unchanged and can seek.
struct HostStream;

constexpr int HOST_EOF = -1;
constexpr int HOST_SEEK_SET = 0;
constexpr int HOST_SEEK_CUR = 1;

HostStream* HostOpen(const char* path, const char* mode);
void HostClose(HostStream* stream);
int HostEndOfFile(const HostStream* stream);
int HostFlush(HostStream* stream);
int HostSeek(HostStream* stream, long offset, int whence);
size_t HostRead(HostStream* stream, void* buffer, size_t count);
void HostWrite(HostStream* stream, const char* text, size_t count);

// Reads one character (text mode: carriage returns dropped, Ctrl-Z is the
// end), or HOST_EOF. Inline because every byte of every input passes here.
int HostFillBuffer(HostStream* stream);
void HostFlushBuffer(HostStream* stream);

struct HostStreamBuffer {
  unsigned char* next;
  unsigned char* end;
};
inline HostStreamBuffer* HostBufferOf(HostStream* stream) {
  return reinterpret_cast<HostStreamBuffer*>(stream);
}
inline int HostGetChar(HostStream* stream) {
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (buffer->next == buffer->end) return HostFillBuffer(stream);
  return *buffer->next++;
}

// The next character without reading it, or HOST_EOF.
inline int HostPeekChar(HostStream* stream) {
  HostStreamBuffer* buffer = HostBufferOf(stream);
  if (buffer->next != buffer->end) return *buffer->next;
  int c = HostFillBuffer(stream);
  if (c != HOST_EOF) --buffer->next;
  return c;
}

// Writes one character; a line end in text mode is stored as CR LF.
void HostPutChar(HostStream* stream, int c);

struct HostFileStatus {
  uint64_t size;
  int64_t modified;  // seconds since the epoch, 64-bit
};

int HostFileStatusOf(const char* path, HostFileStatus* status);
int HostRemove(const char* path);
const char* HostGetEnv(const char* name);

// Creates a new file exclusively (never one that exists) named from the
// directory, the prefix and a unique part; stores its name in the '\' form.
int HostCreateTempFile(const char* directory, const char* prefix, char* name, size_t size);

int HostGetCurrentDirectory(char* buffer, size_t size);
int HostChangeDirectory(const char* path);

// Runs the command line through the command interpreter; returns its exit
// status (0 for success), or -1 when the interpreter could not be started.
int HostRunCommand(const char* commandLine);

int HostLocalTime(int64_t seconds, struct tm* result);

// Test-only: from now on no command is run and only names below the current
// directory can be deleted, for runs on input that may ask for anything.
void HostEnterSandbox();

// Console (standard output): buffered, flushed at program end and before a
// command runs, so that lines appear in order.
void HostPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostPrintV(const char* format, va_list args);
void HostPrintText(const char* text, size_t length);
void HostConsoleFlush();

// Ends the program with the code after the registered exit functions ran.
[[noreturn]] void HostExit(int code);
int HostAtExit(void (*function)());

// Heap of the run time, on which the tracked pool is built.
void* HostHeapAlloc(size_t size);
void* HostHeapResize(void* block, size_t size);
void HostHeapFree(void* block);
