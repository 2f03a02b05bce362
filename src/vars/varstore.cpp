// Variable stores. Each store hashes names into 53 buckets and remembers
// its last match; a large one has a table of all its names besides. Lookups
// go on outwards through the parents, while storing and removing touch only
// the store they are given.
#include "vars/varstore.h"

#include <bit>
#include <cstddef>
#include <cstring>

#include "platform/hash.h"
#include "support/strings.h"
#include "support/suballoc.h"

// A store whose chains grow long gets one lookup table for all its names,
// so that a store of thousands of names finds one in a probe or two
// instead of a walk of a chain. Each slot keeps the name's full hash beside
// the variable, so a probe compares there and follows the pointer only on
// a match. The chains stay as they are (order, heads, what clearing and
// visiting walk); the table only finds a variable faster.
constexpr unsigned INDEX_THRESHOLD = 8;   // chain length that gets a table
constexpr uint32_t INDEX_MIN_SLOTS = 32;  // a power of two
constexpr uintptr_t CACHE_LINE = 64;
constexpr uintptr_t POOL_ALIGNMENT = 16;  // what AllocMemory's blocks start on

struct IndexEntry {
  Variable* variable;  // none: an empty slot
  uint32_t key;        // the name's full hash, compared before the name
};

// Open addressing with linear probing, at most three quarters full; the
// `slots` entries follow the record in the same block.
struct StoreIndex {
  uint32_t slots;  // a power of two
  uint32_t used;
};

static IndexEntry* EntriesOf(StoreIndex* index) { return reinterpret_cast<IndexEntry*>(index + 1); }

static const IndexEntry* EntriesOf(const StoreIndex* index) {
  return reinterpret_cast<const IndexEntry*>(index + 1);
}

// `used` has the bit of every bucket that has held a variable since it was
// last cleared, so that clearing a store of a few variables visits their
// buckets only (a bit may stay set for a bucket emptied since).
struct BucketBlock {
  Variable* heads[VARSTORE_BUCKETS];  // what `buckets` points to
  StoreIndex* index;                  // none until a chain grows long
  uint64_t used;
};
static_assert(VARSTORE_BUCKETS <= 64, "one bit of `used` per bucket");

static BucketBlock* BlockOf(VarStore* store) {
  return reinterpret_cast<BucketBlock*>(store->buckets);
}

// NamesEqual's rule (same length, bytes equal once 'a' to 'z' are folded),
// inline: every lookup compares names, most of them short. Only the zero
// folds to zero, so names equal up to a zero have both ended there.
static bool SameName(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (*a != *b && FoldNameByte(*a) != FoldNameByte(*b)) return false;
    if (*a == '\0') return true;
  }
}

// Sum of the case-folded bytes, each shifted left by its position mod 4,
// wrapping at 16 bits; four bytes a round, so the shifts are constants.
static unsigned HashVariableName(const char* name) {
  if (name == nullptr) return 0;
  unsigned sum = 0;
  for (;; name += 4) {
    if (name[0] == '\0') break;
    sum += FoldNameByte(name[0]);
    if (name[1] == '\0') break;
    sum += FoldNameByte(name[1]) << 1;
    if (name[2] == '\0') break;
    sum += FoldNameByte(name[2]) << 2;
    if (name[3] == '\0') break;
    sum += FoldNameByte(name[3]) << 3;
  }
  return static_cast<uint16_t>(sum) % VARSTORE_BUCKETS;
}

// FNV-1a over the folded name: the full hash a table slot keeps.
static uint32_t IndexKey(const char* name) {
  uint32_t key = FNV32_OFFSET;
  for (const char* c = name; *c != '\0'; ++c) {
    key = HashByte32(key, static_cast<unsigned char>(FoldNameByte(*c)));
  }
  return key;
}

static size_t IndexBytes(uint32_t slots) { return sizeof(StoreIndex) + slots * sizeof(IndexEntry); }

// Puts a variable into a table that has room for it.
static void IndexPut(StoreIndex* index, Variable* variable, uint32_t key) {
  IndexEntry* entries = EntriesOf(index);
  uint32_t mask = index->slots - 1;
  uint32_t i = key & mask;
  while (entries[i].variable != nullptr) i = (i + 1) & mask;
  entries[i] = IndexEntry{variable, key};
  ++index->used;
}

static StoreIndex* NewIndex(uint32_t slots) {
  auto* index = static_cast<StoreIndex*>(AllocMemory(IndexBytes(slots), "varstore"));
  if (index == nullptr) return nullptr;
  index->slots = slots;
  index->used = 0;
  IndexEntry* entries = EntriesOf(index);
  for (uint32_t i = 0; i < slots; i++) entries[i] = IndexEntry{nullptr, 0};
  return index;
}

static bool IndexHasRoomFor(uint32_t slots, uint32_t count) { return count * 4 <= slots * 3; }

// The smallest table that holds `count` variables at most three quarters
// full, with room for as many again before it must grow.
static uint32_t SlotsFor(uint32_t count) {
  uint32_t slots = INDEX_MIN_SLOTS;
  while (!IndexHasRoomFor(slots, 2 * count)) slots *= 2;
  return slots;
}

// A table of `slots` holding every chain of the block, or none without
// memory.
static StoreIndex* BuildIndex(BucketBlock* block, uint32_t slots) {
  StoreIndex* index = NewIndex(slots);
  if (index == nullptr) return nullptr;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) {
    for (Variable* v = block->heads[b]; v != nullptr; v = v->next) {
      IndexPut(index, v, IndexKey(v->name));
    }
  }
  return index;
}

// A table twice as large with the entries of the old one, moved by their
// keys: the variables themselves are not read again. None without memory.
static StoreIndex* GrowIndex(const StoreIndex* old) {
  StoreIndex* index = NewIndex(old->slots * 2);
  if (index == nullptr) return nullptr;
  const IndexEntry* entries = EntriesOf(old);
  for (uint32_t i = 0; i < old->slots; i++) {
    if (entries[i].variable != nullptr) IndexPut(index, entries[i].variable, entries[i].key);
  }
  return index;
}

static unsigned ChainLength(const Variable* chain) {
  unsigned length = 0;
  for (; chain != nullptr; chain = chain->next) ++length;
  return length;
}

// What the store holds, counted when its table is first made: once per
// store, over chains that are all still short.
static uint32_t VariablesOf(const BucketBlock* block) {
  uint32_t count = 0;
  for (const Variable* head : block->heads) count += ChainLength(head);
  return count;
}

// After a variable joined the head of bucket b: the table takes it, made
// anew twice as large when the old one would pass three quarters full, so
// each variable is put into tables a constant number of times on average;
// a store without a table gets one for all it holds once a chain is long
// enough. A table that cannot be had leaves the store to its chains.
static void IndexNewVariable(VarStore* store, unsigned b, Variable* variable) {
  BucketBlock* block = BlockOf(store);
  StoreIndex* index = block->index;
  if (index != nullptr) {
    if (!IndexHasRoomFor(index->slots, index->used + 1)) {
      StoreIndex* grown = GrowIndex(index);
      FreeMemory(index, "varstore");
      block->index = index = grown;
      if (index == nullptr) return;
    }
    IndexPut(index, variable, IndexKey(variable->name));
    return;
  }
  if (ChainLength(block->heads[b]) >= INDEX_THRESHOLD) {
    block->index = BuildIndex(block, SlotsFor(VariablesOf(block)));
  }
}

// Backward-shift deletion: entries behind the hole that may live in it
// move up, so probes never need markers for removed entries.
static void IndexRemove(StoreIndex* index, const Variable* variable) {
  IndexEntry* entries = EntriesOf(index);
  uint32_t mask = index->slots - 1;
  uint32_t hole = IndexKey(variable->name) & mask;
  while (entries[hole].variable != variable) hole = (hole + 1) & mask;
  for (uint32_t j = (hole + 1) & mask; entries[j].variable != nullptr; j = (j + 1) & mask) {
    uint32_t home = entries[j].key & mask;
    if (((j - home) & mask) >= ((j - hole) & mask)) {
      entries[hole] = entries[j];
      hole = j;
    }
  }
  entries[hole] = IndexEntry{nullptr, 0};
  --index->used;
}

static Variable* IndexFind(const StoreIndex* index, const char* name, uint32_t key) {
  const IndexEntry* entries = EntriesOf(index);
  uint32_t mask = index->slots - 1;
  for (uint32_t i = key & mask; entries[i].variable != nullptr; i = (i + 1) & mask) {
    const IndexEntry& entry = entries[i];
    if (entry.key == key && SameName(entry.variable->name, name)) return entry.variable;
  }
  return nullptr;
}

static Variable* FindInChain(Variable* chain, const char* name) {
  for (Variable* v = chain; v != nullptr; v = v->next) {
    if (SameName(v->name, name)) return v;
  }
  return nullptr;
}

// This store's variable of that name, whose bucket is b: through the
// store's table when it has one, else a walk of the bucket's chain, which
// is then short.
static Variable* FindInStore(VarStore* store, unsigned b, const char* name) {
  const StoreIndex* index = BlockOf(store)->index;
  if (index != nullptr) return IndexFind(index, name, IndexKey(name));
  return FindInChain(store->buckets[b], name);
}

// The bucket of a name, worked out once for all the stores of a chain
// (every store puts a name in the same bucket), and only when a store's
// last match is not the name.
struct NameBucket {
  const char* name;
  int bucket;  // -1 until needed
};

static unsigned BucketOf(NameBucket* lookup) {
  if (lookup->bucket < 0) lookup->bucket = static_cast<int>(HashVariableName(lookup->name));
  return static_cast<unsigned>(lookup->bucket);
}

// This store only, its last match first.
static Variable* FindOwnVariable(VarStore* store, NameBucket* lookup) {
  const char* name = lookup->name;
  Variable* last = store->lastMatch;
  if (last != nullptr && SameName(last->name, name)) return last;
  if (store->buckets == nullptr) return nullptr;
  Variable* found = FindInStore(store, BucketOf(lookup), name);
  if (found != nullptr) store->lastMatch = found;
  return found;
}

static Variable* FindVariable(VarStore* store, const char* name) {
  if (name == nullptr) return nullptr;
  NameBucket lookup{name, -1};
  for (VarStore* s = store; s != nullptr; s = s->parent) {
    Variable* v = FindOwnVariable(s, &lookup);
    if (v != nullptr) return v;
  }
  return nullptr;
}

// The destructor sees the variable's own texts, so it runs before the block
// goes back to the pool. `lastMatch` lets go first: a lookup made from the
// destructor must not find the variable that is leaving.
static void DestroyVariable(VarStore* store, Variable* variable) {
  if (store->lastMatch == variable) store->lastMatch = nullptr;
  StoreIndex* index = BlockOf(store)->index;
  if (index != nullptr) IndexRemove(index, variable);
  if (variable->destructor != nullptr) {
    variable->destructor(variable->name, variable->value, variable->type, variable->flag,
                         variable->param);
  }
  FreeMemory(reinterpret_cast<char*>(variable) - variable->pad, "varstore");
}

static void UnlinkVariable(VarStore* store, unsigned b, Variable* variable) {
  if (variable->prev != nullptr) {
    variable->prev->next = variable->next;
  } else {
    store->buckets[b] = variable->next;
  }
  if (variable->next != nullptr) variable->next->prev = variable->prev;
}

// A small store has no table: no call for it.
static void DropIndex(BucketBlock* block) {
  if (block->index == nullptr) return;
  FreeMemory(block->index, "varstore");
  block->index = nullptr;
}

// Each variable leaves its chain before its destructor runs, so that a
// lookup made from a destructor sees only the variables still there. The
// table goes first: such a lookup walks the chains instead, and the
// variables need not be taken out of the table one by one.
// Buckets go in order; one a destructor stores into behind the current
// bucket is still visited, as a walk of every bucket would.
static void ClearVariableStore(VarStore* store) {
  if (store->buckets == nullptr) return;
  BucketBlock* block = BlockOf(store);
  DropIndex(block);
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) {
    uint64_t ahead = block->used >> b;
    if (ahead == 0) break;
    b += static_cast<unsigned>(std::countr_zero(ahead));
    while (Variable* v = block->heads[b]) {
      UnlinkVariable(store, b, v);
      DestroyVariable(store, v);
    }
    block->used &= ~(uint64_t{1} << b);
  }
  DropIndex(block);  // one the destructors' own definitions made
}

static VarStore* GetInnermostStore(VarStore* member) {
  while (member->child != nullptr) member = member->child;
  return member;
}

int InitializeVariableStore(VarStore* store) {
  store->parent = nullptr;
  store->child = nullptr;
  store->lastMatch = nullptr;
  auto* block = static_cast<BucketBlock*>(AllocMemory(sizeof(BucketBlock), "varstore"));
  if (block == nullptr) {
    store->buckets = nullptr;
    return 0;
  }
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) block->heads[b] = nullptr;
  block->index = nullptr;
  block->used = 0;
  store->buckets = block->heads;
  return 1;
}

// Outer stores first: the given store, then each child in turn.
void DestroyVariableStore(VarStore* store) {
  while (store != nullptr) {
    VarStore* child = store->child;
    if (store->parent != nullptr) {
      store->parent->child = nullptr;
      store->parent = nullptr;
    }
    ClearVariableStore(store);
    FreeMemory(store->buckets, "varstore");
    store->buckets = nullptr;
    store = child;
  }
}

// The variable of that name in bucket b of this store leaves it; 1 when
// there was one.
static int RemoveFromStore(VarStore* store, unsigned b, const char* name) {
  Variable* found = FindInStore(store, b, name);
  if (found == nullptr) return 0;
  UnlinkVariable(store, b, found);
  DestroyVariable(store, found);
  return 1;
}

// Bytes from the record's `name` to the end of its value: what a lookup
// and its caller read.
static size_t HotBytes(size_t nameSize, size_t valueSize) {
  return sizeof(Variable) - offsetof(Variable, name) + nameSize + valueSize;
}

// The pad that starts the `hot` bytes from the record's `name` on a
// cache line: the run then ends on that line, and so do the reads of
// string functions that load a value in whole vectors past its end.
// Blocks start on the pool's alignment, so the pad is less than a line.
static uint16_t PadFor(const char* block) {
  auto at = reinterpret_cast<uintptr_t>(block) + offsetof(Variable, name);
  return static_cast<uint16_t>((CACHE_LINE - at % CACHE_LINE) % CACHE_LINE);
}

// The room a block takes for its pad: none when the run is longer than a
// line, which it then spans whatever the pad.
static size_t RoomFor(size_t hot) { return hot <= CACHE_LINE ? CACHE_LINE - POOL_ALIGNMENT : 0; }

// Name and value are kept whole behind the record, in the same block.
// Where what a lookup reads fits in a line, the block takes room for a pad
// that keeps those reads on one line: in a large store not all variables
// stay in the cache. Every store pads alike, so that a block's size
// follows from its texts alone and blocks the pool takes back fit the
// next variables of the same texts, as unpadded blocks did.
static Variable* NewVariable(const char* name, const char* value) {
  size_t nameSize = strlen(name) + 1;
  size_t valueSize = strlen(value) + 1;
  size_t hot = HotBytes(nameSize, valueSize);
  size_t room = RoomFor(hot);
  auto* block =
      static_cast<char*>(AllocMemory(sizeof(Variable) + nameSize + valueSize + room, "varstore"));
  if (block == nullptr) return nullptr;
  uint16_t pad = room != 0 ? PadFor(block) : 0;
  auto* v = reinterpret_cast<Variable*>(block + pad);
  v->pad = pad;
  v->name = reinterpret_cast<char*>(v + 1);
  memcpy(v->name, name, nameSize);
  v->value = v->name + nameSize;
  memcpy(v->value, value, valueSize);
  return v;
}

int StoreVariable(VarStore* store, const char* name, const char* value, int16_t type, uint16_t flag,
                  void* param, VariableDestructor destructor) {
  if (name == nullptr || store->buckets == nullptr) return 0;
  unsigned bucket = HashVariableName(name);
  RemoveFromStore(store, bucket, name);

  Variable* v = NewVariable(name, value != nullptr ? value : "");
  if (v == nullptr) return 0;
  v->type = type;
  v->flag = flag;
  v->param = param;
  v->destructor = destructor;

  v->prev = nullptr;
  v->next = store->buckets[bucket];
  if (v->next != nullptr) v->next->prev = v;
  store->buckets[bucket] = v;
  BlockOf(store)->used |= uint64_t{1} << bucket;
  IndexNewVariable(store, bucket, v);
  store->lastMatch = v;
  return 1;
}

int RemoveVariable(VarStore* store, const char* name) {
  if (name == nullptr || store->buckets == nullptr) return 0;
  return RemoveFromStore(store, HashVariableName(name), name);
}

int VariableExists(VarStore* store, const char* name) {
  return FindVariable(store, name) != nullptr ? 1 : 0;
}

const Variable* LookUpVariable(VarStore* store, const char* name) {
  return FindVariable(store, name);
}

const char* GetVariableValue(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->value : nullptr;
}

int GetVariableType(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->type : -1;
}

void* GetVariableParam(VarStore* store, const char* name) {
  Variable* v = FindVariable(store, name);
  return v != nullptr ? v->param : nullptr;
}

void VisitVariables(const VarStore* store, VariableVisitor visit, void* userData) {
  if (store->buckets == nullptr) return;
  for (unsigned b = 0; b < VARSTORE_BUCKETS; b++) {
    for (const Variable* v = store->buckets[b]; v != nullptr; v = v->next) visit(v, userData);
  }
}

void PushVariableStoreContext(VarStore* member, VarStore* context) {
  VarStore* innermost = GetInnermostStore(member);
  innermost->child = context;
  context->parent = innermost;
  context->child = nullptr;
}

// A chain of one store has nothing to unlink; the store comes back as it is.
VarStore* PopVariableStoreContext(VarStore* member) {
  VarStore* innermost = GetInnermostStore(member);
  if (innermost->parent != nullptr) {
    innermost->parent->child = nullptr;
    innermost->parent = nullptr;
  }
  return innermost;
}
