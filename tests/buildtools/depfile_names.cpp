// The escaping of dependency-file names, for the test script that reads
// them back with make and ninja: for each name on the command line, one
// line, "+" and the name as written, or "-unsafe" or "-long".
// usage: wox_depfile_names target|prerequisite NAME...
#include <cstdio>
#include <cstring>

#include "driver/depfile.h"

static constexpr size_t ESCAPED_SIZE = 8192;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: wox_depfile_names target|prerequisite NAME...\n");
    return 2;
  }
  DepfileRole role = std::strcmp(argv[1], "target") == 0 ? DEPFILE_TARGET : DEPFILE_PREREQUISITE;
  for (int i = 2; i < argc; ++i) {
    char escaped[ESCAPED_SIZE];
    DepfileEscape result = EscapeDepfileName(argv[i], role, escaped, sizeof escaped);
    if (result == DEPFILE_ESCAPED) std::printf("+%s\n", escaped);
    if (result == DEPFILE_UNSAFE) std::printf("-unsafe\n");
    if (result == DEPFILE_TOO_LONG) std::printf("-long\n");
  }
  return 0;
}
