// Cost per macro of defining many macros in one store: each definition is
// stored as SET, BLOCK or DEF stores it (BLOCK and DEF with a destructor,
// DEF with its parameter object; the temporary files of the tags are not
// part of it) and then looked up, as the first reference to it would be,
// with one lookup of an earlier macro. The time per macro must stay flat
// from 2,000 to 200,000 macros: the benchmark reports it as "per_macro".

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>

#include "support/suballoc.h"
#include "vars/varstore.h"

static void ForgetMacro(const char*, const char*, int16_t, uint16_t, void*) {}

static void DefineMacros(benchmark::State& state, int16_t type) {
  InitializeMemoryPool();
  const auto count = static_cast<unsigned>(state.range(0));
  int parameter = 0;
  void* param = type == VAR_TYPE_DEF_MACRO ? &parameter : nullptr;
  VariableDestructor destructor = type == VAR_TYPE_SET_MACRO ? nullptr : ForgetMacro;
  char name[16];
  char earlier[16];
  for (auto _ : state) {
    VarStore store;
    if (!InitializeVariableStore(&store)) {
      state.SkipWithError("out of memory");
      break;
    }
    for (unsigned i = 0; i < count; ++i) {
      std::snprintf(name, sizeof name, "M%06u", i);
      if (!StoreVariable(&store, name, "/tmp/woxAbC123", type, 0, param, destructor)) {
        state.SkipWithError("out of memory");
        break;
      }
      benchmark::DoNotOptimize(GetVariableValue(&store, name));
      std::snprintf(earlier, sizeof earlier, "M%06u", (i * 7919u) % (i + 1));
      benchmark::DoNotOptimize(GetVariableValue(&store, earlier));
    }
    DestroyVariableStore(&store);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * count);
  state.counters["per_macro"] = benchmark::Counter(
      count, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  ReleaseMemoryPool();
}

static void BM_SetMacros(benchmark::State& state) { DefineMacros(state, VAR_TYPE_SET_MACRO); }
static void BM_BlockMacros(benchmark::State& state) { DefineMacros(state, VAR_TYPE_BLOCK_MACRO); }
static void BM_DefMacros(benchmark::State& state) { DefineMacros(state, VAR_TYPE_DEF_MACRO); }

BENCHMARK(BM_SetMacros)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BlockMacros)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefMacros)->Arg(2000)->Arg(200000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
