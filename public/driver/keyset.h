// A set of 64-bit keys (hashes of names, files or entries; 0 is never a
// key), open addressing in tracked memory that grows as keys come: the
// names and files pages wrote, the entries a record holds, the names a
// dependency file lists. Owned by its caller.
#pragma once

#include <cstdint>

struct KeySet {
  uint64_t* slots;  // 0: free; none until the first key
  uint32_t size;    // a power of two, or 0
  uint32_t used;
};

void InitializeKeySet(KeySet* set);
void EmptyKeySet(KeySet* set);  // keeps the room
void FreeKeySet(KeySet* set);

bool HasKey(const KeySet* set, uint64_t key);
// 0 when memory runs out: the key is not in the set.
int AddKey(KeySet* set, uint64_t key);
// A key that is not 0, for a hash that may be.
inline uint64_t KeyOf(uint64_t hash) { return hash != 0 ? hash : 1; }
