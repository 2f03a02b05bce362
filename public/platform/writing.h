// Writing to descriptors: the one rule for a call that a signal cuts short,
// and the loop that writes a whole run of bytes by it. Streams, the console
// and the workers' results all write through here.
#pragma once

#include <cstddef>

// Whether a call that just failed is to be made again: a signal cut it
// short (EINTR) and the run was not interrupted. Once it is, a pipe or a
// socket nobody reads must not hold wox forever.
bool HostRetryCall();

// Writes every byte; 0 with errno set when a write fails.
int HostWriteAll(int fd, const void* data, size_t count);
