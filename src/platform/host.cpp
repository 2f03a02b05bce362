// The host layer on POSIX: buffered streams over file descriptors, with the
// text-mode rules of the run time wox was designed for, and the few other
// services (status, temporary files, directories, commands, console, heap).

#include "platform/host.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/interrupt.h"

extern char** environ;

constexpr size_t STREAM_BUFFER_SIZE = 65536;
constexpr size_t HOST_PATH_SIZE = 4096;
constexpr size_t CONSOLE_BUFFER_SIZE = 16384;
constexpr unsigned char CARRIAGE_RETURN = 13;
constexpr unsigned char CONTROL_Z = 26;
constexpr uint8_t STREAM_READ = 1;
constexpr uint8_t STREAM_WRITE = 2;

struct HostStream {
  // First member: the inline HostGetChar reads it through HostBufferOf.
  // Only read streams ever have bytes between next and end.
  HostStreamBuffer buffer;
  int fd;
  uint8_t kind;
  uint8_t text;
  uint8_t atEnd;     // a read found the end: the indicator HostEndOfFile gives
  uint8_t finished;  // nothing more comes from fd (end seen or Ctrl-Z met)
  uint8_t failed;    // a write went wrong since the last HostFlush
  size_t pending;    // bytes waiting in data of a write stream
  unsigned char data[STREAM_BUFFER_SIZE];
};

// Turns a name in the '\' form into the host's form. 0 when it does not fit.
static int ToHostPath(const char* path, char* hostPath) {
  if (!path) return 0;
  size_t i = 0;
  for (; path[i]; ++i) {
    if (i + 1 >= HOST_PATH_SIZE) return 0;
    hostPath[i] = path[i] == '\\' ? '/' : path[i];
  }
  hostPath[i] = 0;
  return 1;
}

static void ToWoxPath(char* path) {
  for (; *path; ++path) {
    if (*path == '/') *path = '\\';
  }
}

// An interrupted run reads no more: the input ends, and the reader then
// fails the pass.
static ssize_t ReadSome(int fd, void* buffer, size_t count) {
  ssize_t n;
  do {
    if (HostInterrupted()) return 0;
    n = read(fd, buffer, count);
  } while (n < 0 && errno == EINTR);
  return n;
}

static int WriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return 0;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 1;
}

// Text mode on freshly read bytes, in place: a Ctrl-Z cuts them and closes
// the stream for good, and carriage returns are squeezed out. Returns the
// new end of the data.
static unsigned char* ApplyTextMode(HostStream* stream, unsigned char* end) {
  unsigned char* data = stream->data;
  auto* stop = static_cast<unsigned char*>(std::memchr(data, CONTROL_Z, end - data));
  if (stop) {
    end = stop;
    stream->finished = 1;
  }
  auto* out = static_cast<unsigned char*>(std::memchr(data, CARRIAGE_RETURN, end - data));
  if (!out) return end;
  for (unsigned char* in = out + 1; in < end;) {
    auto* next = static_cast<unsigned char*>(std::memchr(in, CARRIAGE_RETURN, end - in));
    if (!next) next = end;
    std::memmove(out, in, static_cast<size_t>(next - in));
    out += next - in;
    in = next + 1;
  }
  return out;
}

// Refills the read buffer. In text mode carriage returns are squeezed out in
// place and a Ctrl-Z cuts the data and closes the stream for good, so the
// inline fast path only ever sees plain bytes. Returns the bytes available.
static size_t RefillBuffer(HostStream* stream) {
  stream->buffer.next = stream->buffer.end = stream->data;
  if (stream->kind != STREAM_READ) return 0;
  while (!stream->finished) {
    ssize_t n = ReadSome(stream->fd, stream->data, STREAM_BUFFER_SIZE);
    if (n <= 0) {
      // A read error looks like the end of the file.
      stream->finished = 1;
      break;
    }
    unsigned char* end = stream->data + n;
    if (stream->text) end = ApplyTextMode(stream, end);
    if (end > stream->data) {
      stream->buffer.end = end;
      return static_cast<size_t>(end - stream->data);
    }
  }
  stream->atEnd = 1;
  return 0;
}

HostStream* HostOpen(const char* path, const char* mode) {
  char hostPath[HOST_PATH_SIZE];
  if (!mode || !ToHostPath(path, hostPath)) return nullptr;
  int flags;
  uint8_t kind;
  switch (mode[0]) {
    case 'r':
      flags = O_RDONLY;
      kind = STREAM_READ;
      break;
    case 'w':
      flags = O_WRONLY | O_CREAT | O_TRUNC;
      kind = STREAM_WRITE;
      break;
    case 'a':
      flags = O_WRONLY | O_CREAT | O_APPEND;
      kind = STREAM_WRITE;
      break;
    default:
      return nullptr;
  }
  uint8_t text = 1;
  for (const char* m = mode + 1; *m; ++m) {
    if (*m == 'b') {
      text = 0;
    } else if (*m != 't') {
      return nullptr;  // update modes are not served
    }
  }
  auto* stream = static_cast<HostStream*>(HostHeapAlloc(sizeof(HostStream)));
  if (!stream) return nullptr;
  int fd;
  do {
    fd = open(hostPath, flags | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    HostHeapFree(stream);
    return nullptr;
  }
  stream->buffer.next = stream->buffer.end = stream->data;
  stream->fd = fd;
  stream->kind = kind;
  stream->text = text;
  stream->atEnd = 0;
  stream->finished = 0;
  stream->failed = 0;
  stream->pending = 0;
  return stream;
}

void HostClose(HostStream* stream) {
  if (!stream) return;
  HostFlushBuffer(stream);
  close(stream->fd);
  HostHeapFree(stream);
}

int HostEndOfFile(const HostStream* stream) { return stream ? stream->atEnd : 1; }

void HostFlushBuffer(HostStream* stream) {
  if (stream->kind != STREAM_WRITE || stream->pending == 0) return;
  if (!WriteAll(stream->fd, stream->data, stream->pending)) stream->failed = 1;
  stream->pending = 0;
}

int HostFlush(HostStream* stream) {
  if (!stream) return 0;
  HostFlushBuffer(stream);
  int okay = !stream->failed;
  stream->failed = 0;
  return okay;
}

int HostSeek(HostStream* stream, long offset, int whence) {
  if (!stream || stream->kind != STREAM_READ || stream->text) return 0;
  off_t target = offset;
  if (whence == HOST_SEEK_CUR) {
    off_t position = lseek(stream->fd, 0, SEEK_CUR);
    if (position < 0) return 0;
    // The logical position lies behind the fd's by the unread buffered bytes.
    target += position - (stream->buffer.end - stream->buffer.next);
  } else if (whence != HOST_SEEK_SET) {
    return 0;
  }
  if (target < 0 || lseek(stream->fd, target, SEEK_SET) < 0) return 0;
  stream->buffer.next = stream->buffer.end = stream->data;
  stream->atEnd = 0;
  stream->finished = 0;
  return 1;
}

size_t HostRead(HostStream* stream, void* buffer, size_t count) {
  if (!stream || stream->kind != STREAM_READ) return 0;
  auto* out = static_cast<unsigned char*>(buffer);
  size_t done = 0;
  while (done < count) {
    size_t available = static_cast<size_t>(stream->buffer.end - stream->buffer.next);
    if (available == 0) {
      // Large binary blocks go straight to the caller.
      if (!stream->text && count - done >= STREAM_BUFFER_SIZE && !stream->finished) {
        ssize_t n = ReadSome(stream->fd, out + done, count - done);
        if (n > 0) {
          done += static_cast<size_t>(n);
          continue;
        }
        stream->finished = 1;
      }
      available = RefillBuffer(stream);
      if (available == 0) break;
    }
    size_t take = available < count - done ? available : count - done;
    std::memcpy(out + done, stream->buffer.next, take);
    stream->buffer.next += take;
    done += take;
  }
  return done;
}

int HostFillBuffer(HostStream* stream) {
  if (stream->buffer.next != stream->buffer.end) return *stream->buffer.next++;
  if (RefillBuffer(stream) == 0) return HOST_EOF;
  return *stream->buffer.next++;
}

void HostPutChar(HostStream* stream, int c) {
  if (stream->kind != STREAM_WRITE) return;
  if (c == '\n' && stream->text) {
    if (stream->pending == STREAM_BUFFER_SIZE) HostFlushBuffer(stream);
    stream->data[stream->pending++] = CARRIAGE_RETURN;
  }
  if (stream->pending == STREAM_BUFFER_SIZE) HostFlushBuffer(stream);
  stream->data[stream->pending++] = static_cast<unsigned char>(c);
}

static void AppendBytes(HostStream* stream, const char* bytes, size_t count) {
  while (count > 0) {
    if (stream->pending == STREAM_BUFFER_SIZE) HostFlushBuffer(stream);
    size_t room = STREAM_BUFFER_SIZE - stream->pending;
    size_t take = count < room ? count : room;
    std::memcpy(stream->data + stream->pending, bytes, take);
    stream->pending += take;
    bytes += take;
    count -= take;
  }
}

void HostWrite(HostStream* stream, const char* text, size_t count) {
  if (!stream || stream->kind != STREAM_WRITE) return;
  if (!stream->text) {
    AppendBytes(stream, text, count);
    return;
  }
  const char* end = text + count;
  while (text < end) {
    const char* lineEnd = static_cast<const char*>(std::memchr(text, '\n', end - text));
    if (!lineEnd) {
      AppendBytes(stream, text, end - text);
      return;
    }
    AppendBytes(stream, text, lineEnd - text);
    AppendBytes(stream, "\r\n", 2);
    text = lineEnd + 1;
  }
}

int HostFileStatusOf(const char* path, HostFileStatus* status) {
  char hostPath[HOST_PATH_SIZE];
  struct stat info;
  if (!ToHostPath(path, hostPath) || stat(hostPath, &info) != 0) return 0;
  if (status) {
    status->size = static_cast<uint64_t>(info.st_size);
    status->modified = static_cast<int64_t>(info.st_mtime);
  }
  return 1;
}

// Test-only confinement for runs on hostile input: no command runs, and
// only relative names below the current directory are deleted.
static bool sandboxed = false;

void HostEnterSandbox() { sandboxed = true; }

static bool IsInsideCurrentDirectory(const char* hostPath) {
  if (hostPath[0] == '/') return false;
  for (const char* p = hostPath; *p != '\0'; ++p) {
    if (p[0] == '.' && p[1] == '.' && (p == hostPath || p[-1] == '/')) return false;
  }
  return true;
}

int HostRemove(const char* path) {
  char hostPath[HOST_PATH_SIZE];
  if (!ToHostPath(path, hostPath)) return 0;
  if (sandboxed && !IsInsideCurrentDirectory(hostPath)) return 0;
  return unlink(hostPath) == 0;
}

const char* HostGetEnv(const char* name) { return name ? std::getenv(name) : nullptr; }

int HostCreateTempFile(const char* directory, const char* prefix, char* name, size_t size) {
  static constexpr char UNIQUE_PART[] = "XXXXXX";
  if (!name || size == 0) return 0;
  name[0] = 0;
  if (!directory) directory = "";
  if (!prefix) prefix = "";
  // "." and ".\" name the current directory: the file then has no directory part.
  if (std::strcmp(directory, ".") == 0 || std::strcmp(directory, ".\\") == 0 ||
      std::strcmp(directory, "./") == 0) {
    directory = "";
  }
  size_t directoryLength = std::strlen(directory);
  size_t prefixLength = std::strlen(prefix);
  int needSeparator = directoryLength > 0 && directory[directoryLength - 1] != '\\' &&
                      directory[directoryLength - 1] != '/';
  size_t total = directoryLength + needSeparator + prefixLength + sizeof(UNIQUE_PART) - 1;
  if (total + 1 > HOST_PATH_SIZE) return 0;
  char hostPath[HOST_PATH_SIZE];
  char* p = hostPath;
  std::memcpy(p, directory, directoryLength);
  p += directoryLength;
  if (needSeparator) *p++ = '/';
  std::memcpy(p, prefix, prefixLength);
  p += prefixLength;
  std::memcpy(p, UNIQUE_PART, sizeof(UNIQUE_PART));
  for (p = hostPath; *p; ++p) {
    if (*p == '\\') *p = '/';
  }
  // The unique part keeps its length, so a name too long for the caller is
  // known now and no file is made for it.
  if (total + 1 > size) return 0;
  // mkstemp picks the name and creates the file in one step (O_EXCL, 0600).
  int fd = mkstemp(hostPath);
  if (fd < 0) return 0;
  close(fd);
  std::memcpy(name, hostPath, total + 1);
  ToWoxPath(name);
  return 1;
}

int HostGetCurrentDirectory(char* buffer, size_t size) {
  if (!buffer || size == 0 || !getcwd(buffer, size)) return 0;
  ToWoxPath(buffer);
  return 1;
}

int HostChangeDirectory(const char* path) {
  char hostPath[HOST_PATH_SIZE];
  return ToHostPath(path, hostPath) && chdir(hostPath) == 0;
}

int HostRunCommand(const char* commandLine) {
  HostConsoleFlush();
  if (!commandLine || sandboxed) return -1;
  char shell[] = "/bin/sh";
  char option[] = "-c";
  char* arguments[] = {shell, option, const_cast<char*>(commandLine), nullptr};
  pid_t child;
  if (posix_spawn(&child, shell, nullptr, nullptr, arguments, environ) != 0) return -1;
  int status;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

int HostLocalTime(int64_t seconds, struct tm* result) {
  time_t t = static_cast<time_t>(seconds);
  return result && localtime_r(&t, result) != nullptr;
}

// The console: our own buffer in front of standard output. On a terminal
// every print is written at once so progress shows as it happens.
static char consoleBuffer[CONSOLE_BUFFER_SIZE];
static size_t consoleUsed;
static int consoleStarted;
static int consoleIsTerminal;

static void StartConsole() {
  if (consoleStarted) return;
  consoleStarted = 1;
  consoleIsTerminal = isatty(STDOUT_FILENO);
  std::atexit(HostConsoleFlush);
}

void HostConsoleFlush() {
  if (consoleUsed == 0) return;
  WriteAll(STDOUT_FILENO, consoleBuffer, consoleUsed);
  consoleUsed = 0;
}

void HostPrintText(const char* text, size_t length) {
  StartConsole();
  if (length > CONSOLE_BUFFER_SIZE - consoleUsed) {
    HostConsoleFlush();
    if (length > CONSOLE_BUFFER_SIZE) {
      WriteAll(STDOUT_FILENO, text, length);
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
      WriteAll(STDOUT_FILENO, block, length);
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

void HostExit(int code) { std::exit(code); }

int HostAtExit(void (*function)()) { return std::atexit(function) == 0; }

void* HostHeapAlloc(size_t size) { return std::malloc(size); }

void* HostHeapResize(void* block, size_t size) { return std::realloc(block, size); }

void HostHeapFree(void* block) { std::free(block); }
