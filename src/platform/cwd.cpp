// The kept current directory. Only HostChangeDirectory changes it in wox's
// own process; a child made by fork inherits the text with the directory.
#include "platform/cwd.h"

#include <unistd.h>

#include <climits>
#include <cstring>

static char kept[PATH_MAX];
static bool known = false;

const char* CurrentDirectory() {
  if (!known) {
    if (getcwd(kept, sizeof kept) == nullptr) return nullptr;
    known = true;
  }
  return kept;
}

int CopyCurrentDirectory(char* buffer, size_t size) {
  const char* directory = CurrentDirectory();
  if (directory == nullptr || size == 0) return 0;
  size_t length = std::strlen(directory);
  if (length >= size) return 0;
  std::memcpy(buffer, directory, length + 1);
  return 1;
}

void ForgetCurrentDirectory() { known = false; }
