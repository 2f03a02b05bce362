// wox whose placing of pages built ahead meets a poorer system: with
// WOX_REFUSE_TMPFILE set the file system makes no unnamed files
// (O_TMPFILE gives EOPNOTSUPP); with WOX_REFUSE_EMPTY_PATH a file cannot
// be linked by its descriptor alone (AT_EMPTY_PATH gives ENOENT, as
// without CAP_DAC_READ_SEARCH); WOX_DESCRIPTORS=N caps the descriptors
// the process may hold (both limits). Each refusal appends a line to the
// file WOX_REFUSALS names. The executable's own openat and linkat stand in
// for the C library's. A test-only program: wox itself has no such switch.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>

#include "driver/run.h"

static int Refuse(int error) {
  if (const char* name = std::getenv("WOX_REFUSALS")) {
    int fd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, name, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644));
    if (fd >= 0) {
      (void)!write(fd, "refused\n", 8);
      close(fd);
    }
  }
  errno = error;
  return -1;
}

extern "C" int openat(int directory, const char* name, int flags, ...) {
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  if ((flags & O_TMPFILE) == O_TMPFILE && std::getenv("WOX_REFUSE_TMPFILE")) {
    return Refuse(EOPNOTSUPP);
  }
  return static_cast<int>(syscall(SYS_openat, directory, name, flags, mode));
}

extern "C" int linkat(int from, const char* name, int to, const char* newName, int flags) {
  if ((flags & AT_EMPTY_PATH) && std::getenv("WOX_REFUSE_EMPTY_PATH")) return Refuse(ENOENT);
  return static_cast<int>(syscall(SYS_linkat, from, name, to, newName, flags));
}

int main(int argc, char** argv) {
  if (const char* count = std::getenv("WOX_DESCRIPTORS")) {
    rlim_t limit = std::strtoul(count, nullptr, 10);
    struct rlimit capped = {limit, limit};
    if (setrlimit(RLIMIT_NOFILE, &capped) != 0) return 125;
  }
  return RunProgram(argc, argv);
}
