// Writes on POSIX: write(2) may write less than asked, or nothing when a
// signal comes first; both go on until every byte is written.
#include "platform/writing.h"

#include <unistd.h>

#include <cerrno>

#include "platform/interrupt.h"

bool HostRetryCall() { return errno == EINTR && !HostInterrupted(); }

int HostWriteAll(int fd, const void* data, size_t count) {
  const char* p = static_cast<const char*>(data);
  while (count > 0) {
    ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (HostRetryCall()) continue;
      return 0;
    }
    p += n;
    count -= static_cast<size_t>(n);
  }
  return 1;
}
