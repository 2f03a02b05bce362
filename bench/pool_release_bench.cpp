// Cost of releasing a block while many others are in use: a fresh block is
// allocated and released again beside a given number of live blocks. The
// release must not depend on how many blocks are live.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "support/suballoc.h"

static void BM_ReleaseFreshBlock(benchmark::State& state) {
  InitializeMemoryPool();
  const auto liveCount = static_cast<size_t>(state.range(0));
  std::vector<void*> live;
  live.reserve(liveCount);
  for (size_t i = 0; i < liveCount; ++i) {
    // Mixed sizes, as the program's texts and records are.
    live.push_back(AllocMemory(16 + (i * 37) % 200, "bench"));
    if (!live.back()) {
      state.SkipWithError("out of memory");
      ReleaseMemoryPool();
      return;
    }
  }
  for (auto _ : state) {
    void* fresh = AllocMemory(32, "bench");
    benchmark::DoNotOptimize(fresh);
    FreeMemory(fresh, "bench");
  }
  state.SetItemsProcessed(state.iterations());
  ReleaseMemoryPool();
}
BENCHMARK(BM_ReleaseFreshBlock)->Arg(10)->Arg(10000);

BENCHMARK_MAIN();
