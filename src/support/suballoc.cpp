// The tracked memory pool. Blocks live on two doubly linked lists, the
// reserved pool (in use) and the free pool (released, kept for reuse); the
// addresses of reserved blocks are also kept in an open-addressing table, so
// a release is checked and unlinked in constant time, and a stray pointer is
// recognised without reading the memory it points at.

#include "support/suballoc.h"

#include <cstring>

#include "platform/host.h"
#include "support/msg.h"
#include "support/strings.h"

// Header, caller bytes and end signature are one heap piece whose size must
// fit the 16-bit fields.
static constexpr size_t POOL_SIGNATURE_SIZE = 4;
static constexpr size_t POOL_MAX_SIZE = 65535 - sizeof(PoolBlock) - POOL_SIGNATURE_SIZE;

static constexpr unsigned char END_SIGNATURE_BYTES[POOL_SIGNATURE_SIZE] = {
    static_cast<unsigned char>(POOL_END_SIGNATURE & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 8) & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 16) & 0xFF),
    static_cast<unsigned char>((POOL_END_SIGNATURE >> 24) & 0xFF),
};

static constexpr size_t TABLE_MIN_SLOTS = 64;  // a power of two
static constexpr unsigned TABLE_MIN_BITS = 6;
static constexpr uint64_t HASH_MULTIPLIER = 0x9E3779B97F4A7C15ull;

static PoolList reservedPool;
static PoolList freePool;

// Set of reserved header addresses: linear probing, 0 marks an empty slot,
// never more than half full. Allocated from the run time's heap on first use.
static uintptr_t* tableSlots;
static size_t tableSize;  // slots, a power of two, 0 before first use
static unsigned tableBits;
static size_t tableEntries;

static uint64_t allocationCount;
static uint64_t failCountdown;  // 0: off; else the calls left until the refused one

static char* CallerBytes(PoolBlock* block) {
  return reinterpret_cast<char*>(block + 1);
}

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

// The caller has made sure a slot is empty (the table is at most half full).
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
// pass half full. 0 when the heap cannot give the larger table.
static int MakeRoomForBlock() {
  if ((tableEntries + 1) * 2 <= tableSize) return 1;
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
  PrintMessage(MSG_ERROR, nullptr,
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
  StringCopy(block->module, module ? module : "", POOL_MODULE_SIZE);
  block->line = static_cast<uint16_t>(line);
}

// Counts one call that needs memory; 1 when fault injection refuses it.
static int RefuseThisAllocation() {
  ++allocationCount;
  if (failCountdown == 0) return 0;
  return --failCountdown == 0;
}

// First fit from the head: the oldest released block that is large enough.
static PoolBlock* TakeFreeBlock(size_t size) {
  for (PoolBlock* block = freePool.head; block; block = block->next) {
    if (block->capacity >= size) {
      UnlinkBlock(&freePool, block);
      return block;
    }
  }
  return nullptr;
}

static void TrimFreePool() {
  while (freePool.totalCapacity > POOL_FREE_LIMIT) {
    // The first of the largest: a later block must be strictly larger.
    PoolBlock* largest = freePool.head;
    for (PoolBlock* block = largest->next; block; block = block->next) {
      if (block->capacity > largest->capacity) largest = block;
    }
    UnlinkBlock(&freePool, largest);
    HostHeapFree(largest);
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
  HostHeapFree(tableSlots);
  tableSlots = nullptr;
  tableSize = 0;
  tableBits = 0;
  tableEntries = 0;
}

void InitializeMemoryPool() {
  // A pool left over from an earlier run is returned rather than lost.
  ReturnEverything();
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
    uint16_t capacity = static_cast<uint16_t>(size > POOL_MIN_CAPACITY ? size : POOL_MIN_CAPACITY);
    block = static_cast<PoolBlock*>(HostHeapAlloc(HeapBytesFor(capacity)));
    if (!block) return nullptr;
    block->capacity = capacity;
    block->startSignature = POOL_START_SIGNATURE;
  }
  block->size = static_cast<uint16_t>(size);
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
  AppendBlock(&freePool, block);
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
    block->size = static_cast<uint16_t>(size);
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
  resized->capacity = static_cast<uint16_t>(size);
  resized->size = static_cast<uint16_t>(size);
  resized->startSignature = POOL_START_SIGNATURE;
  WriteEndSignature(resized);
  StampOwner(resized, module, line);
  ReserveBlock(resized);
  return CallerBytes(resized);
}

int IsHeaderOkay(const PoolBlock* header) {
  if (!header) {
    WriteDebugLog("IsHeaderOkay: NULL header\n");
    return 0;
  }
  if (header->startSignature != POOL_START_SIGNATURE) {
    // A damaged header need not hold a terminated tag.
    char module[POOL_MODULE_SIZE];
    StringCopy(module, header->module, POOL_MODULE_SIZE);
    WriteDebugLog("IsHeaderOkay: bad start signature, file %s line %u\n", module,
                  static_cast<unsigned>(header->line));
    return 0;
  }
  return 1;
}

int IsTrailerOkay(const PoolBlock* header) {
  if (!header) return 0;
  return std::memcmp(CallerBytes(header) + header->size, END_SIGNATURE_BYTES,
                     POOL_SIGNATURE_SIZE) == 0;
}

size_t GetMemorySize(const void* reference) {
  if (!reference) return 0;
  const auto* header = reinterpret_cast<const PoolBlock*>(static_cast<const char*>(reference) -
                                                          sizeof(PoolBlock));
  if (!IsHeaderOkay(header)) return 0;
  return header->size;
}

const PoolList* GetReservedPool() {
  return &reservedPool;
}

const PoolList* GetFreePool() {
  return &freePool;
}

void SetPoolFailAfter(uint64_t n) {
  failCountdown = n;
}

uint64_t GetPoolAllocationCount() {
  return allocationCount;
}
