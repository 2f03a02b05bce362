// Kept stamps. Another process may change a file meanwhile; a check that
// used the stamp kept from before then calls a page up to date that was up
// to date a moment earlier, and its entry still holds the old stamp, so the
// next run builds it: the same as when the change comes just after the
// check. What this process changes (it builds a page another page reads,
// it runs a command) forgets every stamp kept.
#include "driver/checkedstamps.h"

#include <cstring>

#include "platform/hash.h"
#include "support/suballoc.h"

static constexpr uint32_t FIRST_SLOTS = 64;
static constexpr uint32_t MOST_SLOTS = 1u << 16;  // then the stamps start again

void OpenCheckedStamps(CheckedStamps* stamps) { *stamps = CheckedStamps{}; }

void CloseCheckedStamps(CheckedStamps* stamps) {
  FreeMemory(stamps->slots, "wox");
  FreeMemory(stamps->names, "wox");
  *stamps = CheckedStamps{};
}

static void Forget(CheckedStamps* stamps) {
  if (stamps->used == 0) return;
  if (stamps->slots != nullptr) {
    std::memset(stamps->slots, 0, stamps->slotCount * sizeof(CheckedStamp));
  }
  stamps->used = 0;
  stamps->namesLength = 0;
}

static uint64_t NameHashOf(const char* name) {
  uint64_t hash = HashText(FNV_OFFSET, name);
  return hash != 0 ? hash : 1;
}

static CheckedStamp* SlotFor(const CheckedStamps* stamps, uint64_t hash, const char* name) {
  uint32_t mask = stamps->slotCount - 1;
  for (uint32_t i = static_cast<uint32_t>(hash) & mask;; i = (i + 1) & mask) {
    CheckedStamp* slot = &stamps->slots[i];
    if (slot->hash == 0) return slot;
    if (slot->hash == hash && std::strcmp(stamps->names + slot->name, name) == 0) return slot;
  }
}

// Room for one more stamp and its name; false when memory ran out.
static bool MakeRoom(CheckedStamps* stamps, size_t nameLength) {
  if (stamps->slotCount != 0 && (stamps->used + 1) * 2 > stamps->slotCount &&
      stamps->slotCount >= MOST_SLOTS) {
    Forget(stamps);
  }
  if (stamps->slotCount == 0 || (stamps->used + 1) * 2 > stamps->slotCount) {
    uint32_t count = stamps->slotCount != 0 ? stamps->slotCount * 2 : FIRST_SLOTS;
    auto* slots = static_cast<CheckedStamp*>(AllocMemory(count * sizeof(CheckedStamp), "wox"));
    if (slots == nullptr) return false;
    std::memset(slots, 0, count * sizeof(CheckedStamp));
    CheckedStamp* old = stamps->slots;
    uint32_t oldCount = stamps->slotCount;
    stamps->slots = slots;
    stamps->slotCount = count;
    for (uint32_t i = 0; i < oldCount; ++i) {
      if (old[i].hash != 0) *SlotFor(stamps, old[i].hash, stamps->names + old[i].name) = old[i];
    }
    FreeMemory(old, "wox");
  }
  size_t needed = stamps->namesLength + nameLength + 1;
  if (needed > stamps->namesCapacity) {
    size_t capacity = stamps->namesCapacity != 0 ? stamps->namesCapacity * 2 : 4096;
    while (capacity < needed) capacity *= 2;
    auto* names = static_cast<char*>(ResizeMemory(stamps->names, capacity, "wox"));
    if (names == nullptr) return false;
    stamps->names = names;
    stamps->namesCapacity = capacity;
  }
  return true;
}

int CheckedStampOf(CheckedStamps* stamps, const char* name, HostFileStamp* stamp) {
  if (stamps->changes != HostChangeCount()) {
    Forget(stamps);
    stamps->changes = HostChangeCount();
  }
  uint64_t hash = NameHashOf(name);
  CheckedStamp* slot = stamps->slotCount != 0 ? SlotFor(stamps, hash, name) : nullptr;
  if (slot != nullptr && slot->hash != 0) {
    HostNoteKnownStamp(name, slot->found ? &slot->stamp : nullptr);
    if (slot->found) *stamp = slot->stamp;
    return slot->found ? 1 : 0;
  }
  int found = HostFileStampOf(name, stamp);
  size_t length = std::strlen(name);
  // A look that changed nothing of this process's own is kept.
  if (stamps->changes != HostChangeCount() || !MakeRoom(stamps, length)) return found;
  slot = SlotFor(stamps, hash, name);
  slot->hash = hash;
  slot->name = static_cast<uint32_t>(stamps->namesLength);
  slot->found = found != 0;
  if (found) slot->stamp = *stamp;
  std::memcpy(stamps->names + stamps->namesLength, name, length + 1);
  stamps->namesLength += length + 1;
  ++stamps->used;
  return found;
}
