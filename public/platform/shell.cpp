// Shell quoting. Single quotes keep every character literal to /bin/sh; a
// single quote itself is closed, escaped and reopened.
#include "platform/shell.h"

int HostShellQuotePath(const char* path, char* buffer, size_t size) {
  size_t length = 0;
  auto put = [&](char c) {
    if (length + 1 >= size) return false;
    buffer[length++] = c;
    return true;
  };
  if (!put('\'')) return 0;
  for (const char* p = path; *p != '\0'; ++p) {
    char c = *p == '\\' ? '/' : *p;
    if (c == '\'') {
      if (!put('\'') || !put('\\') || !put('\'') || !put('\'')) return 0;
    } else if (!put(c)) {
      return 0;
    }
  }
  if (!put('\'')) return 0;
  buffer[length] = '\0';
  return 1;
}
