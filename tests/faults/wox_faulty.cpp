// wox with one allocation refused: the environment variable
// WOX_FAIL_ALLOCATION names the allocation (counting from 1) that the pool
// refuses, and WOX_COUNT_FILE receives the number of allocations made.
// A test-only program: wox itself has no such switch.
#include <cstdio>
#include <cstdlib>

#include "driver/run.h"
#include "support/suballoc.h"

static void WriteAllocationCount() {
  const char* name = std::getenv("WOX_COUNT_FILE");
  if (name == nullptr) return;
  if (FILE* file = std::fopen(name, "w")) {
    std::fprintf(file, "%llu\n", static_cast<unsigned long long>(GetPoolAllocationCount()));
    std::fclose(file);
  }
}

int main(int argc, char** argv) {
  std::atexit(WriteAllocationCount);
  if (const char* n = std::getenv("WOX_FAIL_ALLOCATION"))
    SetPoolFailAfter(std::strtoull(n, nullptr, 10));
  return RunProgram(argc, argv);
}
