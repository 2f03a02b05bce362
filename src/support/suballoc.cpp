// The tracked memory pool. Blocks live on two doubly linked lists, the
// reserved pool (in use) and the free pool (released, kept for reuse); the
// addresses of reserved blocks are also kept in an open-addressing table, so
// a release is checked and unlinked in constant time, and a stray pointer is
// recognised without reading the memory it points at. The free pool is also
// indexed by capacity class, so first fit looks at a few blocks per class
// rather than walking the whole pool.

#include "support/suballoc.h"

#include <bit>
#include <cstring>

#include "platform/console.h"
#include "platform/host.h"
#include "support/msg.h"

// Header, caller bytes and end signature are one heap piece whose size must
// fit the 32-bit fields.
static constexpr size_t POOL_SIGNATURE_SIZE = 4;
static_assert(POOL_MAX_SIZE + sizeof(PoolBlock) + POOL_SIGNATURE_SIZE == UINT32_MAX);

static constexpr unsigned char END_SIGNATURE_BYTES[POOL_SIGNATURE_SIZE] = {
    static_cast<unsigned char>(POOL_END_SIGNATURE & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 8) & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 16) & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 24) & 0xFF),
};

static constexpr size_t TABLE_MIN_SLOTS = 64;  // a power of two
static constexpr unsigned TABLE_MIN_BITS = 6;
static constexpr unsigned TABLE_LOAD_SHIFT = 2;  // at most a quarter full
static constexpr uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;

static PoolList reservedPool;
static PoolList freePool;

// The free pool by capacity class: class 0 holds the blocks of the minimum
// capacity, class k the others with a capacity of 2^(k+5) up to 2^(k+6) - 1.
// Every block of a class above the class of a request is large enough for
// it, so first fit needs the oldest block of each such class and a scan of
// the request's own class only. Each class keeps its blocks in release
// order with the number of their release, which orders blocks of
// different classes as the free pool's list does.
static constexpr unsigned FREE_CLASSES = 27;

struct FreeEntry {
  PoolBlock* block;
  uint64_t released;
  // The block's, kept beside it: the scans of a class for a fit or for its
  // largest block read the entries in a row, not every block they name.
  uint32_t capacity;
};

// The live entries of a class are [first, end) of its own stretch of
// freeEntries; zero for both is an empty class. For trimming, the class
// remembers the largest capacity among the entries before `scanned` when
// it last looked: no entry now there is larger (entries only leave, or
// move down with it), so only the entries released since need a look, and
// a scan of the whole class is needed only once no block of that capacity
// is left. Releasing and taking blocks do not keep it up to date. Every
// entry before `searchFrom` is smaller than `largest`, so the search for
// the first of the largest starts there, not at the class's first entry.
struct FreeClass {
  uint32_t first;
  uint32_t end;
  uint32_t scanned;
  uint32_t largest;
  uint32_t searchFrom;
};

static constexpr unsigned ClassOf(size_t capacity) {
  return capacity <= POOL_MIN_CAPACITY ? 0 : static_cast<unsigned>(std::bit_width(capacity)) - 6;
}

static constexpr uint32_t ClassMinimum(unsigned k) {
  return k == 0 ? POOL_MIN_CAPACITY : k == 1 ? POOL_MIN_CAPACITY + 1 : 1u << (k + 5);
}

// Each class has room for as many blocks as the free pool can hold: before
// a release the pool holds at most POOL_FREE_LIMIT bytes of capacity, and
// the released block is the one more it may briefly hold. A class whose
// blocks are larger than the limit holds that one block only.
struct ClassLayout {
  uint32_t start[FREE_CLASSES + 1];  // class k has the entries from start[k] to start[k + 1]
};

static constexpr ClassLayout MakeClassLayout() {
  ClassLayout layout{};
  for (unsigned k = 0; k < FREE_CLASSES; ++k) {
    layout.start[k + 1] = layout.start[k] + POOL_FREE_LIMIT / ClassMinimum(k) + 1;
  }
  return layout;
}

static constexpr ClassLayout CLASS_LAYOUT = MakeClassLayout();

static FreeEntry freeEntries[CLASS_LAYOUT.start[FREE_CLASSES]];
static FreeClass freeClasses[FREE_CLASSES];
static uint32_t occupiedClasses;  // bit k set while class k holds a block
static uint64_t releaseCount;

static FreeEntry* ClassEntries(unsigned k) { return freeEntries + CLASS_LAYOUT.start[k]; }

static uint32_t ClassSlots(unsigned k) { return CLASS_LAYOUT.start[k + 1] - CLASS_LAYOUT.start[k]; }

// Set of reserved header addresses: linear probing, 0 marks an empty slot,
// never more than a quarter full, so that probes stay short. Allocated from
// the run time's heap on first use.
static uintptr_t* tableSlots;
static size_t tableSize;  // slots, a power of two, 0 before first use
static unsigned tableBits;
static size_t tableEntries;

static uint64_t allocationCount;
static uint64_t failCountdown;  // 0: off; else the calls left until the refused one

static char* CallerBytes(PoolBlock* block) { return reinterpret_cast<char*>(block + 1); }

static const char* CallerBytes(const PoolBlock* block) {
  return reinterpret_cast<const char*>(block + 1);
}

// The header address a reference would have; computed on the integer so a
// stray pointer is never stepped back over as if it were a block.
static uintptr_t HeaderKeyOf(const void* reference) {
  return reinterpret_cast<uintptr_t>(reference) - sizeof(PoolBlock);
}

static size_t HeapBytesFor(size_t capacity) {
  return sizeof(PoolBlock) + capacity + POOL_SIGNATURE_SIZE;
}

static void ResetFreeClasses() {
  for (FreeClass& c : freeClasses) c = FreeClass{};
  occupiedClasses = 0;
  releaseCount = 0;
}

static void AddToFreeClass(PoolBlock* block) {
  unsigned k = ClassOf(block->capacity);
  FreeClass* c = &freeClasses[k];
  FreeEntry* entries = ClassEntries(k);
  if (c->end == ClassSlots(k)) {
    // Entries taken from the front have left room there.
    std::memmove(entries, entries + c->first, (c->end - c->first) * sizeof(FreeEntry));
    c->end -= c->first;
    c->scanned = c->scanned > c->first ? c->scanned - c->first : 0;
    c->searchFrom = c->searchFrom > c->first ? c->searchFrom - c->first : 0;
    c->first = 0;
  }
  entries[c->end++] = FreeEntry{block, releaseCount++, block->capacity};
  occupiedClasses |= 1u << k;
}

// Takes the entry at the index out of class k and gives its block.
static PoolBlock* RemoveFromFreeClass(unsigned k, uint32_t index) {
  FreeClass* c = &freeClasses[k];
  FreeEntry* entries = ClassEntries(k);
  PoolBlock* block = entries[index].block;
  if (index == c->first) {
    ++c->first;
  } else {
    std::memmove(entries + index, entries + index + 1, (c->end - index - 1) * sizeof(FreeEntry));
    --c->end;
    if (index < c->scanned) --c->scanned;
    if (index < c->searchFrom) --c->searchFrom;
  }
  if (c->first == c->end) {
    *c = FreeClass{};
    occupiedClasses &= ~(1u << k);
  }
  return block;
}

static void AppendBlock(PoolList* list, PoolBlock* block) {
  block->next = nullptr;
  block->prev = list->tail;
  if (list->tail) {
    list->tail->next = block;
  } else {
    list->head = block;
  }
  list->tail = block;
  list->totalCapacity += block->capacity;
}

static void UnlinkBlock(PoolList* list, PoolBlock* block) {
  if (block->prev) {
    block->prev->next = block->next;
  } else {
    list->head = block->next;
  }
  if (block->next) {
    block->next->prev = block->prev;
  } else {
    list->tail = block->prev;
  }
  block->next = block->prev = nullptr;
  list->totalCapacity -= block->capacity;
}

static size_t HomeSlot(uintptr_t key) {
  // Fibonacci hashing: the high bits of the product mix every address bit.
  return static_cast<size_t>((static_cast<uint64_t>(key) * HASH_MULTIPLIER) >> (64 - tableBits));
}

// Index of the key's slot, or tableSize when the key is not in the table.
static size_t FindSlot(uintptr_t key) {
  if (key == 0 || tableSize == 0) return tableSize;
  size_t mask = tableSize - 1;
  for (size_t i = HomeSlot(key); tableSlots[i] != 0; i = (i + 1) & mask) {
    if (tableSlots[i] == key) return i;
  }
  return tableSize;
}

// The caller has made sure a slot is empty (the table is at most a quarter full).
static void InsertSlot(uintptr_t key) {
  size_t mask = tableSize - 1;
  size_t i = HomeSlot(key);
  while (tableSlots[i] != 0) i = (i + 1) & mask;
  tableSlots[i] = key;
  ++tableEntries;
}

// Backward-shift deletion: entries behind the hole that may live in it move
// up, so lookups never need tombstones.
static void RemoveSlot(size_t hole) {
  size_t mask = tableSize - 1;
  for (size_t j = (hole + 1) & mask; tableSlots[j] != 0; j = (j + 1) & mask) {
    size_t home = HomeSlot(tableSlots[j]);
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      tableSlots[hole] = tableSlots[j];
      hole = j;
    }
  }
  tableSlots[hole] = 0;
  --tableEntries;
}

// Makes room for one more reserved block, doubling the table when it would
// pass a quarter full. 0 when the heap cannot give the larger table.
static int MakeRoomForBlock() {
  if ((tableEntries + 1) << TABLE_LOAD_SHIFT <= tableSize) return 1;
  size_t newSize = tableSize ? tableSize * 2 : TABLE_MIN_SLOTS;
  unsigned newBits = tableSize ? tableBits + 1 : TABLE_MIN_BITS;
  auto* newSlots = static_cast<uintptr_t*>(HostHeapAlloc(newSize * sizeof(uintptr_t)));
  if (!newSlots) return 0;
  std::memset(newSlots, 0, newSize * sizeof(uintptr_t));
  uintptr_t* oldSlots = tableSlots;
  size_t oldSize = tableSize;
  tableSlots = newSlots;
  tableSize = newSize;
  tableBits = newBits;
  tableEntries = 0;
  for (size_t i = 0; i < oldSize; ++i) {
    if (oldSlots[i] != 0) InsertSlot(oldSlots[i]);
  }
  HostHeapFree(oldSlots);
  return 1;
}

static void ReserveBlock(PoolBlock* block) {
  AppendBlock(&reservedPool, block);
  InsertSlot(reinterpret_cast<uintptr_t>(block));
}

[[noreturn]] static void ReportStrayBlock() {
  // The pool belongs to no run: its message shows whatever a run's
  // threshold is.
  PrintMessageAt(nullptr, MSG_ERROR, nullptr, 0,
                 "Fatal error: block of memory freed not in reserved pool, exiting ...\n");
  HostExit(1);
}

// The reserved block behind a reference, or the end of the program when the
// pool did not hand it out (or it was released already).
static PoolBlock* FindReservedBlock(const void* reference, size_t* slot) {
  uintptr_t key = HeaderKeyOf(reference);
  *slot = FindSlot(key);
  if (*slot == tableSize) ReportStrayBlock();
  return reinterpret_cast<PoolBlock*>(key);
}

static void WriteEndSignature(PoolBlock* block) {
  std::memcpy(CallerBytes(block) + block->size, END_SIGNATURE_BYTES, POOL_SIGNATURE_SIZE);
}

static void StampOwner(PoolBlock* block, const char* module, unsigned line) {
  block->module = module != nullptr ? module : "";
  block->line = static_cast<uint16_t>(line);
}

// Counts one call that needs memory; 1 when fault injection refuses it.
static int RefuseThisAllocation() {
  ++allocationCount;
  if (failCountdown == 0) return 0;
  return --failCountdown == 0;
}

// Releases go to the tail of the free pool and to the tail of their class.
static void AddFreeBlock(PoolBlock* block) {
  AppendBlock(&freePool, block);
  AddToFreeClass(block);
}

static PoolBlock* TakeFreeBlockAt(unsigned k, uint32_t index) {
  PoolBlock* block = RemoveFromFreeClass(k, index);
  UnlinkBlock(&freePool, block);
  return block;
}

// The head of the free pool, the oldest block of all and so the first of
// its class.
static inline PoolBlock* TakeOldestFreeBlock() {
  PoolBlock* block = freePool.head;
  unsigned k = ClassOf(block->capacity);
  FreeClass* c = &freeClasses[k];
  if (++c->first == c->end) {
    *c = FreeClass{};
    occupiedClasses &= ~(1u << k);
  }
  freePool.head = block->next;
  if (freePool.head) {
    freePool.head->prev = nullptr;
  } else {
    freePool.tail = nullptr;
  }
  block->next = nullptr;
  freePool.totalCapacity -= block->capacity;
  return block;
}

// The first entry of class k whose block holds the size, or the class's end.
static uint32_t FirstFitInClass(unsigned k, size_t size) {
  const FreeClass& c = freeClasses[k];
  const FreeEntry* entries = ClassEntries(k);
  uint32_t i = c.first;
  while (i < c.end && entries[i].capacity < size) ++i;
  return i;
}

// First fit: the oldest released block that is large enough, as a walk of
// the free pool from its head would find it. The head serves every request
// it holds (always one of the minimum capacity); it is the oldest of its
// class too. Otherwise, in the request's own class the first block large
// enough competes with the first of each class above.
static PoolBlock* TakeFreeBlock(size_t size) {
  if (!freePool.head) return nullptr;
  if (size <= freePool.head->capacity) return TakeOldestFreeBlock();
  unsigned own = ClassOf(size);
  unsigned bestClass = own;
  uint32_t bestIndex = FirstFitInClass(own, size);
  bool found = bestIndex < freeClasses[own].end;
  for (uint32_t above = occupiedClasses & ~((2u << own) - 1); above != 0; above &= above - 1) {
    unsigned k = static_cast<unsigned>(std::countr_zero(above));
    uint32_t first = freeClasses[k].first;
    if (!found || ClassEntries(k)[first].released < ClassEntries(bestClass)[bestIndex].released) {
      bestClass = k;
      bestIndex = first;
      found = true;
    }
  }
  return found ? TakeFreeBlockAt(bestClass, bestIndex) : nullptr;
}

// The largest capacity among entries [from, end) of a class, or `largest`
// when none is larger.
static uint32_t LargestFrom(const FreeClass* c, const FreeEntry* entries, uint32_t from,
                            uint32_t largest) {
  for (uint32_t i = from; i < c->end; ++i) {
    if (entries[i].capacity > largest) largest = entries[i].capacity;
  }
  return largest;
}

// The first entry of the class with the largest capacity. The remembered
// largest, with the entries released since, bounds every capacity; the
// first entry that has it is the answer, and when none has it any more,
// a scan of the whole class finds the largest anew.
static uint32_t FirstLargest(FreeClass* c, const FreeEntry* entries) {
  uint32_t from = c->scanned > c->first ? c->scanned : c->first;
  uint32_t largest = LargestFrom(c, entries, from, c->largest);
  // A larger one is among the entries looked at now; those before them
  // are no larger than the largest before.
  if (largest != c->largest) c->searchFrom = from;
  c->largest = largest;
  c->scanned = c->end;
  uint32_t i = c->searchFrom > c->first ? c->searchFrom : c->first;
  while (i < c->end && entries[i].capacity != c->largest) ++i;
  if (i == c->end) {
    c->largest = LargestFrom(c, entries, c->first, 0);
    for (i = c->first; entries[i].capacity != c->largest;) ++i;
  }
  c->searchFrom = i;
  return i;
}

// The first of the largest blocks: all of them are in the highest class
// that holds any, in release order there.
static void TrimFreePool() {
  while (freePool.totalCapacity > POOL_FREE_LIMIT) {
    unsigned k = static_cast<unsigned>(std::bit_width(occupiedClasses)) - 1;
    uint32_t first = FirstLargest(&freeClasses[k], ClassEntries(k));
    HostHeapFree(TakeFreeBlockAt(k, first));
  }
}

static void ReturnList(PoolList* list) {
  PoolBlock* block = list->head;
  while (block) {
    PoolBlock* next = block->next;
    HostHeapFree(block);
    block = next;
  }
  *list = PoolList{};
}

static void ReturnEverything() {
  ReturnList(&reservedPool);
  ReturnList(&freePool);
  ResetFreeClasses();
  HostHeapFree(tableSlots);
  tableSlots = nullptr;
  tableSize = 0;
  tableBits = 0;
  tableEntries = 0;
}

void InitializeMemoryPool() {
  // A pool left over from an earlier run is returned rather than lost.
  ReturnEverything();
  HostKeepFreedHeap();
  allocationCount = 0;
}

void ReleaseMemoryPool() {
  ReturnEverything();
  failCountdown = 0;
}

void* AllocMemory(size_t size, const char* module, unsigned line) {
  if (size == 0) return nullptr;
  if (RefuseThisAllocation()) return nullptr;
  if (size > POOL_MAX_SIZE) return nullptr;
  if (!MakeRoomForBlock()) return nullptr;
  PoolBlock* block = TakeFreeBlock(size);
  if (!block) {
    auto capacity = static_cast<uint32_t>(size > POOL_MIN_CAPACITY ? size : POOL_MIN_CAPACITY);
    block = static_cast<PoolBlock*>(HostHeapAlloc(HeapBytesFor(capacity)));
    if (!block) return nullptr;
    block->capacity = capacity;
    block->startSignature = POOL_START_SIGNATURE;
  }
  block->size = static_cast<uint32_t>(size);
  StampOwner(block, module, line);
  WriteEndSignature(block);
  ReserveBlock(block);
  return CallerBytes(block);
}

void FreeMemory(void* reference, const char* /*module*/, unsigned /*line*/) {
  if (!reference) return;
  size_t slot;
  PoolBlock* block = FindReservedBlock(reference, &slot);
  RemoveSlot(slot);
  UnlinkBlock(&reservedPool, block);
  AddFreeBlock(block);
  TrimFreePool();
}

void* ResizeMemory(void* reference, size_t size, const char* module, unsigned line) {
  if (size == 0) {
    FreeMemory(reference, module, line);
    return nullptr;
  }
  if (!reference) return AllocMemory(size, module, line);
  size_t slot;
  PoolBlock* block = FindReservedBlock(reference, &slot);
  if (block->capacity >= size) {
    // capacity is never below the minimum, so this covers every size up to it
    UnlinkBlock(&reservedPool, block);
    block->size = static_cast<uint32_t>(size);
    WriteEndSignature(block);
    StampOwner(block, module, line);
    AppendBlock(&reservedPool, block);
    return reference;
  }
  int refused = RefuseThisAllocation();
  if (size > POOL_MAX_SIZE) return nullptr;
  // The heap may move the block: its table entry goes with it. Removing one
  // entry leaves room to put one back, whichever address it then has.
  RemoveSlot(slot);
  UnlinkBlock(&reservedPool, block);
  auto* resized =
      refused ? nullptr : static_cast<PoolBlock*>(HostHeapResize(block, HeapBytesFor(size)));
  if (!resized) {
    ReserveBlock(block);
    return nullptr;
  }
  resized->capacity = static_cast<uint32_t>(size);
  resized->size = static_cast<uint32_t>(size);
  resized->startSignature = POOL_START_SIGNATURE;
  WriteEndSignature(resized);
  StampOwner(resized, module, line);
  ReserveBlock(resized);
  return CallerBytes(resized);
}

int IsHeaderOkay(const PoolBlock* header) {
  return header != nullptr && header->startSignature == POOL_START_SIGNATURE;
}

int IsTrailerOkay(const PoolBlock* header) {
  if (!header) return 0;
  return std::memcmp(CallerBytes(header) + header->size, END_SIGNATURE_BYTES,
                     POOL_SIGNATURE_SIZE) == 0;
}

size_t GetMemorySize(const void* reference) {
  if (!reference) return 0;
  const auto* header =
      reinterpret_cast<const PoolBlock*>(static_cast<const char*>(reference) - sizeof(PoolBlock));
  if (!IsHeaderOkay(header)) return 0;
  return header->size;
}

const PoolList* GetReservedPool() { return &reservedPool; }

const PoolList* GetFreePool() { return &freePool; }

void SetPoolFailAfter(uint64_t n) { failCountdown = n; }

uint64_t GetPoolAllocationCount() { return allocationCount; }
