// Quoting for the command interpreter: a file name handed to the shell as
// one word, in the host's form, whatever characters it holds.
#pragma once

#include <cstddef>

// Stores the path, '\' turned to '/', between single quotes (a quote inside
// becomes '\''); 0 when it does not fit in size - 1 characters.
int HostShellQuotePath(const char* path, char* buffer, size_t size);
