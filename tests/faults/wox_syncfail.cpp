// wox whose syncs fail: with WOX_FAIL_SYNC set, fdatasync and syncfs give
// EIO, as a disk that cannot store the text would. The executable's own
// definitions stand in for the C library's, so every sync wox makes comes
// here. A test-only program: wox itself has no such switch.
#include <cerrno>
#include <cstdlib>

#include "driver/run.h"

static bool SyncFails() { return std::getenv("WOX_FAIL_SYNC") != nullptr; }

extern "C" int fdatasync(int) {
  if (SyncFails()) {
    errno = EIO;
    return -1;
  }
  return 0;
}

extern "C" int syncfs(int) {
  if (SyncFails()) {
    errno = EIO;
    return -1;
  }
  return 0;
}

int main(int argc, char** argv) { return RunProgram(argc, argv); }
