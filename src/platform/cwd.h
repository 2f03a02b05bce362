// The current directory, asked of the system once and kept until wox
// changes it: every absolute name of a page build starts with it, and a
// build makes many.
#pragma once

#include <cstddef>

// The current directory, or none when the system cannot say; kept until
// ForgetCurrentDirectory. The text stays valid until then.
const char* CurrentDirectory();

// Copies the current directory; 0 when there is none or it does not fit.
int CopyCurrentDirectory(char* buffer, size_t size);

// Called by whatever changes the current directory.
void ForgetCurrentDirectory();
