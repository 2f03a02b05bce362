// The set is made from the log alone: no page is read. A name's directory
// is resolved once per load (realpath), so that a name reached through a
// symlink or with ".." gets the key an event in the real directory gives.
#include "driver/watchset.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "driver/buildlog.h"
#include "platform/access.h"
#include "platform/hash.h"
#include "support/suballoc.h"

// The size counts the terminating zero, so a directory name holds at most 4095 bytes. KeyOfLogged
// hashes a name with a longer directory as it stands, and WatchName returns 0 for one.
constexpr size_t WATCH_NAME_SIZE = 4096;

void InitializeWatchSet(WatchSet* set) {
  std::memset(set, 0, sizeof *set);
  InitializeKeySet(&set->outputs);
  InitializeKeySet(&set->read);
  InitializeKeySet(&set->watched);
  InitializeKeySet(&set->missingParents);
}

// The set must have been initialized, since the pointers are tested here. It ends initialized
// again, so it can be loaded anew or freed a second time.
void FreeWatchSet(WatchSet* set) {
  if (set->pages != nullptr) FreeMemory(set->pages, "watch");
  if (set->names != nullptr) FreeMemory(set->names, "watch");
  if (set->text != nullptr) FreeMemory(set->text, "watch");
  if (set->directories != nullptr) FreeMemory(set->directories, "watch");
  if (set->indexKeys != nullptr) FreeMemory(set->indexKeys, "watch");
  if (set->indexPages != nullptr) FreeMemory(set->indexPages, "watch");
  FreeKeySet(&set->outputs);
  FreeKeySet(&set->read);
  FreeKeySet(&set->watched);
  FreeKeySet(&set->missingParents);
  InitializeWatchSet(set);
}

// Room for one more item of the size in an array that doubles.
static bool Grow(void** items, uint32_t* capacity, uint32_t count, size_t size) {
  // The capacity goes from 0 to 256, then 512, 1024 and so on. The array may move, so callers keep
  // indexes into it; pointer and capacity change only once the larger array is there.
  if (count < *capacity) return true;
  uint32_t grown = *capacity ? *capacity * 2 : 256;
  void* moved = ResizeMemory(*items, grown * size, "watch");
  if (moved == nullptr) return false;
  *items = moved;
  *capacity = grown;
  return true;
}

// The text's offset of a copy of the name; UINT32_MAX when memory ran out.
static uint32_t AddText(WatchSet* set, const char* name) {
  // The count includes the terminating zero, so an offset alone is enough to read the name back as
  // a string.
  size_t length = std::strlen(name) + 1;
  if (set->textLength + length > set->textCapacity) {
    // Doubling repeats until the name fits: with 4000 bytes used of 4096, a name of 200 bytes
    // needs 4200 and the buffer becomes 8192.
    size_t grown = set->textCapacity ? set->textCapacity * 2 : 4096;
    while (grown < set->textLength + length) grown *= 2;
    auto* text = static_cast<char*>(ResizeMemory(set->text, grown, "watch"));
    if (text == nullptr || grown > UINT32_MAX) return UINT32_MAX;
    set->text = text;
    set->textCapacity = grown;
  }
  auto offset = static_cast<uint32_t>(set->textLength);
  std::memcpy(set->text + offset, name, length);
  set->textLength += length;
  return offset;
}

// The directory is hashed as given, not resolved, so the key matches that of a logged name only
// when the directory is the real one, as ResolveDirectory adds it.
uint64_t WatchKeyOf(const char* directory, const char* name) {
  return HostNameKey(directory, name);
}

// Returns 1 also for a directory already in the set, which is not listed twice, and 0 when memory
// ran out. The key is added after the room and the text are secured, so a directory that failed
// there is not taken for watched and a later call tries it again.
int AddWatchedDirectory(WatchSet* set, const char* directory) {
  uint64_t key = HostNameKey(nullptr, directory);
  if (HasKey(&set->watched, key)) return 1;
  if (!Grow(reinterpret_cast<void**>(&set->directories), &set->directoryCapacity,
            set->directoryCount, sizeof(uint32_t))) {
    return 0;
  }
  uint32_t offset = AddText(set, directory);
  if (offset == UINT32_MAX || !AddKey(&set->watched, key)) return 0;
  set->directories[set->directoryCount++] = offset;
  return 1;
}

// The pointer lasts only until the next name is added, which may move the text. The index must be
// below directoryCount.
const char* WatchedDirectory(const WatchSet* set, uint32_t index) {
  return set->text + set->directories[index];
}

const char* OutputOf(const WatchSet* set, const WatchedPage* page) {
  return set->text + page->output;
}

// ---- Loading

// The directory of a name resolved as far as it exists: the part that
// exists is watched, and the parts not made yet are noted, so that their
// making can be told from any other directory made beside them.
static bool ResolveDirectory(WatchSet* set, const char* directory, char* resolved) {
  char head[WATCH_NAME_SIZE];
  if (std::strlen(directory) >= sizeof head) return false;
  std::strcpy(head, directory);
  char real[PATH_MAX];
  // Parts are cut from the end until the rest exists. For /site/a/b/c with only /site/a made, head
  // goes from /site/a/b/c to /site/a/b to /site/a, and real is the resolved form of the last.
  while (realpath(head, real) == nullptr) {
    char* slash = std::strrchr(head, '/');
    // The root itself is not tried: a name whose first part does not exist, or a relative one with
    // no slash left, fails instead of having the whole root watched.
    if (slash == nullptr || slash == head) return false;
    *slash = '\0';
  }
  if (std::strlen(real) >= WATCH_NAME_SIZE) return false;
  std::strcpy(resolved, real);
  if (!AddWatchedDirectory(set, real)) set->incomplete = true;
  // Each part below the one that exists, as an event in its parent would
  // name it once made.
  const char* rest = directory + std::strlen(head);
  // Each turn appends one part with its leading slash and notes the longer name. In the example,
  // /b and then /c follow the resolved /site/a, so two missing parents are added and resolved ends
  // as the full name the directory will have.
  while (*rest == '/') {
    const char* end = std::strchr(rest + 1, '/');
    size_t length = end ? static_cast<size_t>(end - rest) : std::strlen(rest);
    size_t used = std::strlen(resolved);
    if (used + length >= WATCH_NAME_SIZE) return false;
    std::memcpy(resolved + used, rest, length);
    resolved[used + length] = '\0';
    if (!AddKey(&set->missingParents, HostNameKey(nullptr, resolved))) set->incomplete = true;
    rest += length;
  }
  return true;
}

// Directories resolved during a load, by the hash of their name as logged:
// a site's names lie in a few directories, and resolving one costs a look
// at every part of its name.
struct ResolvedSlot {
  uint64_t hash;      // 0: free
  uint32_t resolved;  // offset of the resolved name in the loader's text, or UINT32_MAX
};

// State of one load or update, freed at its end. The cache thus never outlives a pass, and a
// directory made or relinked since is resolved afresh by the next one.
struct Loader {
  WatchSet* set;
  uint32_t current;  // the page whose names come now
  ResolvedSlot* slots;
  uint32_t slotCount;  // a power of two
  uint32_t used;
  char* text;
  size_t textLength;
  size_t textCapacity;
  // False until an output has been taken in, and again after one that failed, so that its names
  // are dropped and not credited to the page before.
  bool inPage;
};

// Returns the slot that holds the hash, or the free one where it belongs. The search wraps around
// and ends only because GrowSlots keeps at least half the slots free; the table must not be empty.
static ResolvedSlot* FindSlot(Loader* loader, uint64_t hash) {
  uint32_t mask = loader->slotCount - 1;
  uint32_t at = static_cast<uint32_t>(hash ^ (hash >> 32)) & mask;
  while (loader->slots[at].hash != 0 && loader->slots[at].hash != hash) at = (at + 1) & mask;
  return &loader->slots[at];
}

static bool GrowSlots(Loader* loader) {
  // One more entry may fill at most half the table: 64 slots take 32 entries, and the 33rd gives
  // 66 > 64, so the table doubles to 128.
  if ((loader->used + 1) * 2 <= loader->slotCount) return true;
  uint32_t count = loader->slotCount ? loader->slotCount * 2 : 64;
  auto* slots = static_cast<ResolvedSlot*>(AllocMemory(count * sizeof(ResolvedSlot), "watch"));
  if (slots == nullptr) return false;
  std::memset(slots, 0, count * sizeof(ResolvedSlot));
  ResolvedSlot* old = loader->slots;
  uint32_t oldCount = loader->slotCount;
  loader->slots = slots;
  loader->slotCount = count;
  // A slot's place depends on the table's size, so each entry is searched for anew in the new
  // table, not copied to its old position.
  for (uint32_t i = 0; i < oldCount; ++i) {
    if (old[i].hash != 0) *FindSlot(loader, old[i].hash) = old[i];
  }
  if (old != nullptr) FreeMemory(old, "watch");
  return true;
}

// Slots keep offsets and not pointers, because the text can move when it grows.
static uint32_t KeepResolved(Loader* loader, const char* resolved) {
  size_t length = std::strlen(resolved) + 1;
  if (loader->textLength + length > loader->textCapacity) {
    size_t grown = loader->textCapacity ? loader->textCapacity * 2 : 4096;
    while (grown < loader->textLength + length) grown *= 2;
    auto* text = static_cast<char*>(ResizeMemory(loader->text, grown, "watch"));
    if (text == nullptr || grown > UINT32_MAX) return UINT32_MAX;
    loader->text = text;
    loader->textCapacity = grown;
  }
  auto offset = static_cast<uint32_t>(loader->textLength);
  std::memcpy(loader->text + offset, resolved, length);
  loader->textLength += length;
  return offset;
}

// The directory resolved, from the cache or now; none when it cannot be.
static const char* ResolvedOf(Loader* loader, const char* directory, size_t length) {
  uint64_t hash = KeyOf(HashBytes(FNV_OFFSET, directory, length));
  // Must come before FindSlot: it makes the first table, and growing later would leave the slot's
  // pointer in the freed one.
  if (!GrowSlots(loader)) return nullptr;
  ResolvedSlot* slot = FindSlot(loader, hash);
  if (slot->hash == 0) {
    char named[WATCH_NAME_SIZE];
    char resolved[WATCH_NAME_SIZE];
    std::memcpy(named, directory, length);
    named[length] = '\0';
    bool found = ResolveDirectory(loader->set, named, resolved);
    slot->hash = hash;
    // A failure is cached too, so the other names in that directory do not repeat the walk. The
    // pointer returned below holds until the next directory is kept.
    slot->resolved = found ? KeepResolved(loader, resolved) : UINT32_MAX;
    ++loader->used;
  }
  return slot->resolved == UINT32_MAX ? nullptr : loader->text + slot->resolved;
}

// The key of a logged name (absolute), by its directory resolved.
static uint64_t KeyOfLogged(Loader* loader, const char* name) {
  const char* slash = std::strrchr(name, '/');
  // A name directly in the root, or one whose directory cannot be resolved, still gets a key, made
  // from the name as logged. It then matches only events that name it the same way.
  if (slash == nullptr || slash == name) return HostNameKey(nullptr, name);
  size_t length = static_cast<size_t>(slash - name);
  if (length >= WATCH_NAME_SIZE) return HostNameKey(nullptr, name);
  const char* resolved = ResolvedOf(loader, name, length);
  if (resolved == nullptr) return HostNameKey(nullptr, name);
  return HostNameKey(resolved, slash + 1);
}

// For a name that is not from the log: its directory becomes watched, and the key is handed back
// without being added to the names read. 0 means the name has no slash, is too long or could not
// be resolved.
uint64_t WatchName(WatchSet* set, const char* name) {
  const char* slash = std::strrchr(name, '/');
  if (slash == nullptr) return 0;
  char directory[WATCH_NAME_SIZE];
  char resolved[WATCH_NAME_SIZE];
  // For a name such as /file the slash itself is the directory, so one byte is kept instead of
  // none.
  size_t length = slash == name ? 1 : static_cast<size_t>(slash - name);
  if (length >= sizeof directory) return 0;
  std::memcpy(directory, name, length);
  directory[length] = '\0';
  if (!ResolveDirectory(set, directory, resolved)) return 0;
  return HostNameKey(resolved, slash + 1);
}

// Sums up the output's identity, size and time in one number, so that two entries can be compared;
// 0 stands for an output not built.
static uint64_t StampHash(const LoggedLine* line) {
  if (!line->built) return 0;
  // Four values of equal size leave no padding, whose stray bytes would otherwise enter the hash.
  uint64_t stamp[4] = {line->device, line->inode, line->size,
                       static_cast<uint64_t>(line->modified)};
  return KeyOf(HashBytes(FNV_OFFSET, stamp, sizeof stamp));
}

// ---- Pages by their outputs

static uint32_t IndexSlot(const WatchSet* set, uint64_t key) {
  uint32_t mask = set->indexSize - 1;
  uint32_t at = static_cast<uint32_t>(key ^ (key >> 32)) & mask;
  while (set->indexKeys[at] != 0 && set->indexKeys[at] != key) at = (at + 1) & mask;
  return at;
}

// Keeps the index at most half full, as IndexSlot needs to end its search: 1024 places serve 512
// pages, and the next page doubles them. When either array cannot be had, the old index stays as
// it was.
static bool GrowIndex(WatchSet* set) {
  if ((set->pageCount + 1) * 2 <= set->indexSize) return true;
  uint32_t size = set->indexSize ? set->indexSize * 2 : 1024;
  auto* keys = static_cast<uint64_t*>(AllocMemory(size * sizeof(uint64_t), "watch"));
  auto* pages = static_cast<uint32_t*>(AllocMemory(size * sizeof(uint32_t), "watch"));
  if (keys == nullptr || pages == nullptr) {
    if (keys != nullptr) FreeMemory(keys, "watch");
    if (pages != nullptr) FreeMemory(pages, "watch");
    return false;
  }
  // Only the keys are cleared, since a page number is read only where the key is not 0.
  std::memset(keys, 0, size * sizeof(uint64_t));
  uint64_t* oldKeys = set->indexKeys;
  uint32_t* oldPages = set->indexPages;
  uint32_t oldSize = set->indexSize;
  set->indexKeys = keys;
  set->indexPages = pages;
  set->indexSize = size;
  for (uint32_t i = 0; i < oldSize; ++i) {
    if (oldKeys[i] == 0) continue;
    uint32_t at = IndexSlot(set, oldKeys[i]);
    keys[at] = oldKeys[i];
    pages[at] = oldPages[i];
  }
  if (oldKeys != nullptr) FreeMemory(oldKeys, "watch");
  if (oldPages != nullptr) FreeMemory(oldPages, "watch");
  return true;
}

// The page of an output, found or added; false when memory ran out.
static bool PageOf(Loader* loader, const LoggedLine* line, uint32_t* page) {
  WatchSet* set = loader->set;
  uint64_t key = KeyOfLogged(loader, line->name);
  if (!GrowIndex(set)) return false;
  // The place is valid only for the index's present size, so it is found after GrowIndex and used
  // before any other growth.
  uint32_t at = IndexSlot(set, key);
  if (set->indexKeys[at] != 0) {
    *page = set->indexPages[at];
    // The page is about to get a new list of names, so its old ones stop counting as live, though
    // they still take room in the array.
    set->liveNames -= set->pages[*page].nameCount;
    return true;
  }
  if (!Grow(reinterpret_cast<void**>(&set->pages), &set->pageCapacity, set->pageCount,
            sizeof(WatchedPage))) {
    return false;
  }
  // The index is written last: a page that ran out of memory halfway is never found through it.
  uint32_t output = AddText(set, line->name);
  if (output == UINT32_MAX || !AddKey(&set->outputs, key)) return false;
  set->indexKeys[at] = key;
  set->indexPages[at] = set->pageCount;
  *page = set->pageCount;
  // Two keys are kept: one by the resolved directory, and one of the name as logged, which is how
  // IsWatchedPage makes its key without resolving symlinks.
  set->pages[set->pageCount++] = {output, key, HostNameKey(nullptr, line->name), 0, 0, 0};
  return true;
}

static void AddPage(Loader* loader, const LoggedLine* line) {
  WatchSet* set = loader->set;
  loader->inPage = false;
  uint32_t page;
  if (!PageOf(loader, line, &page)) {
    set->incomplete = true;
    return;
  }
  // The page's names start afresh at the end: those of its last entry,
  // if any, are left behind until the set is loaded whole again.
  set->pages[page].stamp = StampHash(line);
  // Names are appended only to the current page, so firstName and nameCount describe one unbroken
  // run of the array.
  set->pages[page].firstName = set->nameCount;
  set->pages[page].nameCount = 0;
  loader->current = page;
  loader->inPage = true;
}

static void AddName(Loader* loader, const LoggedLine* line) {
  WatchSet* set = loader->set;
  if (!loader->inPage) return;
  uint64_t key = KeyOfLogged(loader, line->name);
  if (!Grow(reinterpret_cast<void**>(&set->names), &set->nameCapacity, set->nameCount,
            sizeof(uint64_t)) ||
      !AddKey(&set->read, key)) {
    set->incomplete = true;
    return;
  }
  // The same key may stand under many pages, or twice under one; the read set holds it once and
  // keeps it even after no page names it, until the next full load.
  set->names[set->nameCount++] = key;
  ++set->pages[loader->current].nameCount;
  ++set->liveNames;
}

// Relies on the log's order: an output comes first, and the names that follow belong to it until
// the next output.
static void VisitLogged(const LoggedLine* line, void* data) {
  auto* loader = static_cast<Loader*>(data);
  if (line->kind == LoggedName::OUTPUT) {
    AddPage(loader, line);
  } else {
    AddName(loader, line);
  }
}

// Whatever the set held is dropped first, also when the log then cannot be opened. Returns 1 only
// for a whole set; a partial one stays usable but is marked incomplete.
int LoadWatchSet(WatchSet* set, const char* directory) {
  FreeWatchSet(set);
  BuildLog log;
  InitializeBuildLog(&log);
  if (!OpenBuildLog(&log, directory)) {
    set->incomplete = true;
    return 0;
  }
  auto* loader = static_cast<Loader*>(AllocMemory(sizeof(Loader), "watch"));
  if (loader == nullptr) {
    ReleaseBuildLog(&log);
    set->incomplete = true;
    return 0;
  }
  std::memset(loader, 0, sizeof *loader);
  loader->set = set;
  if (!VisitBuildLog(&log, VisitLogged, loader)) set->incomplete = true;
  set->loaded = true;
  if (loader->slots != nullptr) FreeMemory(loader->slots, "watch");
  if (loader->text != nullptr) FreeMemory(loader->text, "watch");
  FreeMemory(loader, "watch");
  ReleaseBuildLog(&log);
  return !set->incomplete;
}

// Takes in text added to the log since the load, replacing the names of pages logged again. 0 asks
// for a full load: the set was not whole, memory ran out, or too many names are left behind.
int UpdateWatchSet(WatchSet* set, const char* bytes, size_t length) {
  if (!set->loaded || set->incomplete) return 0;
  auto* loader = static_cast<Loader*>(AllocMemory(sizeof(Loader), "watch"));
  if (loader == nullptr) return 0;
  std::memset(loader, 0, sizeof *loader);
  loader->set = set;
  VisitBuildLogText(bytes, length, VisitLogged, loader);
  if (loader->slots != nullptr) FreeMemory(loader->slots, "watch");
  if (loader->text != nullptr) FreeMemory(loader->text, "watch");
  FreeMemory(loader, "watch");
  constexpr uint32_t SLACK = 4096;
  // With 3000 live names up to 10096 may be stored, so a small site is not reloaded after every
  // few builds, while a large one stays near twice its live size.
  return !set->incomplete && set->nameCount <= 2 * set->liveNames + SLACK;
}

// Adds to the selection the pages that read a changed name and returns how many were new to it;
// pages selected before the call are not counted.
uint32_t SelectChangedPages(const WatchSet* set, const KeySet* changed, KeySet* selected) {
  uint32_t count = 0;
  for (uint32_t i = 0; i < set->pageCount; ++i) {
    const WatchedPage& page = set->pages[i];
    for (uint32_t n = 0; n < page.nameCount; ++n) {
      if (!HasKey(changed, set->names[page.firstName + n])) continue;
      if (!HasKey(selected, page.selection)) {
        AddKey(selected, page.selection);
        ++count;
      }
      // One changed name is enough, so the page's remaining names need no look.
      break;
    }
  }
  return count;
}
