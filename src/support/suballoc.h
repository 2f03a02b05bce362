// The tracked memory pool: every dynamic block of wox's own code.
// Each block carries a header (module tag, line, sizes, start signature) and
// an end signature; reserved blocks are known to the pool, so a stray or
// repeated release is caught, and released blocks are kept for reuse.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr uint32_t POOL_MIN_CAPACITY = 64;
constexpr uint32_t POOL_FREE_LIMIT = 61440;
constexpr uint32_t POOL_START_SIGNATURE = 0xFEA55AEF;
constexpr uint32_t POOL_END_SIGNATURE = 0xA5EFFE5A;

// 16-byte aligned, so that the caller's bytes behind it are aligned as the
// heap's own.
struct alignas(16) PoolBlock {
  PoolBlock* next;
  PoolBlock* prev;
  // The caller's module tag, kept as given rather than copied: wox's tags
  // are literals, which outlive every block. "" when none was given.
  const char* module;
  uint16_t line;
  uint32_t capacity;  // 32-bit: one block may hold a markup of many megabytes
  uint32_t size;
  uint32_t startSignature;
};

struct PoolList {
  PoolBlock* head;
  PoolBlock* tail;
  uint64_t totalCapacity;  // wide: the reserved pool may hold gigabytes
};

// The largest size a block serves: its header and end signature on top
// must still fit the 32-bit capacity. A larger request gets none.
constexpr size_t POOL_MAX_SIZE = UINT32_MAX - sizeof(PoolBlock) - 4;

void InitializeMemoryPool();
void ReleaseMemoryPool();

// The line tag defaults to the caller's line.
void* AllocMemory(size_t size, const char* module, unsigned line = __builtin_LINE());
void FreeMemory(void* reference, const char* module, unsigned line = __builtin_LINE());
void* ResizeMemory(void* reference, size_t size, const char* module,
                   unsigned line = __builtin_LINE());

int IsHeaderOkay(const PoolBlock* header);
int IsTrailerOkay(const PoolBlock* header);
size_t GetMemorySize(const void* reference);

// The pool's lists, for its tests.
const PoolList* GetReservedPool();
const PoolList* GetFreePool();

// Test-only fault injection: the n-th allocation or growth from now on
// (counting from 1) is refused as if memory had run out; 0 turns it off.
// The count of allocations made so far is given for walking every one.
void SetPoolFailAfter(uint64_t n);
uint64_t GetPoolAllocationCount();
