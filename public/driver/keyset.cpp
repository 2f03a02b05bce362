// Linear probing, grown to twice its size once half full.
#include "driver/keyset.h"

#include <cstring>

#include "support/suballoc.h"

// Lookup and insertion share one probe that ends at the key or at a zero slot; growing before an
// insertion would pass half full keeps such a slot in reach, so the probe ends.
constexpr uint32_t FIRST_SIZE = 64;

void InitializeKeySet(KeySet* set) { *set = {nullptr, 0, 0}; }

void EmptyKeySet(KeySet* set) {
  if (set->slots != nullptr) std::memset(set->slots, 0, set->size * sizeof(uint64_t));
  set->used = 0;
}

void FreeKeySet(KeySet* set) {
  if (set->slots != nullptr) FreeMemory(set->slots, "wox");
  InitializeKeySet(set);
}

static uint32_t SlotOf(const KeySet* set, uint64_t key) {
  uint32_t mask = set->size - 1;
  // The high half is folded in, as the mask alone would drop it: with 64 slots, key 0x100000002
  // starts at 3.
  uint32_t slot = static_cast<uint32_t>(key ^ (key >> 32)) & mask;
  while (set->slots[slot] != 0 && set->slots[slot] != key) slot = (slot + 1) & mask;
  return slot;
}

bool HasKey(const KeySet* set, uint64_t key) {
  return set->slots != nullptr && set->slots[SlotOf(set, key)] == key;
}

static int Grow(KeySet* set) {
  KeySet grown = {nullptr, set->size ? set->size * 2 : FIRST_SIZE, set->used};
  grown.slots = static_cast<uint64_t*>(AllocMemory(grown.size * sizeof(uint64_t), "wox"));
  // The old table is untouched so far, so a failed growth loses no keys.
  if (grown.slots == nullptr) return 0;
  std::memset(grown.slots, 0, grown.size * sizeof(uint64_t));
  for (uint32_t i = 0; i < set->size; ++i) {
    if (set->slots[i] != 0) grown.slots[SlotOf(&grown, set->slots[i])] = set->slots[i];
  }
  FreeKeySet(set);
  *set = grown;
  return 1;
}

int AddKey(KeySet* set, uint64_t key) {
  // The first key allocates here (2 > 0); with 64 slots, the 33rd doubles them (66 > 64).
  if ((set->used + 1) * 2 > set->size && !Grow(set)) return 0;
  uint32_t slot = SlotOf(set, key);
  if (set->slots[slot] == 0) {
    set->slots[slot] = key;
    ++set->used;
  }
  return 1;
}
