// Directories are watched, not files: an editor that saves by writing a
// new file and renaming it over the old one replaces the file a watch on
// it would hold, while the directory sees the rename. Polling lists each
// directory and compares every entry's stamp with the last listing.
#include "platform/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/hash.h"
#include "platform/host.h"

// What a poll keeps of an entry: enough to see it written, replaced,
// made or removed.
struct ListedEntry {
  uint64_t hash;  // of its name
  uint64_t inode;
  uint64_t size;
  int64_t modified;
  int64_t changed;
  // An offset rather than a pointer, because the block of names may move each time AddListed
  // enlarges it.
  uint32_t name;  // offset of its name in the listing's names
  bool directory;
};

// A snapshot of one directory that owns two heap blocks, entries and names. It is copied by plain
// assignment, so exactly one copy may be handed to FreeListing.
struct Listing {
  ListedEntry* entries;  // by hash
  uint32_t count;
  char* names;
  size_t namesLength;
};

struct HostWatchedDirectory {
  char* path;
  uint64_t hash;
  int descriptor;  // inotify's watch; -1 when polling
  Listing listing;
};

// IN_MODIFY is left out, so a file being written is reported when its writer closes it, not at
// each write. IN_ONLYDIR makes adding a watch fail for a path that is no directory, and
// IN_EXCL_UNLINK silences files already unlinked but still held open.
constexpr uint32_t NOTIFY_MASK = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                 IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF |
                                 IN_ONLYDIR | IN_EXCL_UNLINK;
constexpr size_t EVENT_BUFFER_SIZE = 64 * 1024;

// Seconds and nanoseconds become whole milliseconds, rounded down: 12 s and 345678901 ns give
// 12345.
int64_t HostMonotonicMilliseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

static void FreeListing(Listing* listing) {
  HostHeapFree(listing->entries);
  HostHeapFree(listing->names);
  *listing = {};
}

int HostOpenWatch(HostWatch* watch, WatchMode mode, uint32_t interval) {
  *watch = {};
  watch->mode = mode;
  watch->descriptor = -1;
  watch->interval = interval > 0 ? interval : DEFAULT_POLL_INTERVAL;
  // The first poll falls due one full interval after opening, not at once.
  watch->nextPoll = HostMonotonicMilliseconds() + watch->interval;
  if (mode == WatchMode::POLL) return 1;
  watch->buffer = static_cast<char*>(HostHeapAlloc(EVENT_BUFFER_SIZE));
  if (watch->buffer == nullptr) {
    errno = ENOMEM;
    return 0;
  }
  watch->descriptor = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watch->descriptor < 0) {
    // Kept aside because freeing the buffer may change errno before the caller reads it.
    int reason = errno;
    HostHeapFree(watch->buffer);
    watch->buffer = nullptr;
    errno = reason;
    return 0;
  }
  return 1;
}

void HostCloseWatch(HostWatch* watch) {
  for (uint32_t i = 0; i < watch->count; ++i) {
    HostHeapFree(watch->directories[i].path);
    FreeListing(&watch->directories[i].listing);
  }
  HostHeapFree(watch->directories);
  HostHeapFree(watch->buffer);
  // Closing the inotify descriptor ends every watch made through it, so the loop above removes
  // none of them singly.
  if (watch->descriptor >= 0) close(watch->descriptor);
  *watch = {};
  // The reset leaves 0 here, which is a valid descriptor; -1 keeps a second close from closing it.
  watch->descriptor = -1;
}

uint32_t HostWatchCount(const HostWatch* watch) { return watch->count; }

int HostWatchDescriptor(const HostWatch* watch) { return watch->descriptor; }

// Only meaningful when polling: HostReadWatch moves nextPoll on in that mode alone. An overdue
// poll gives 0, not a negative delay.
int HostPollDelay(const HostWatch* watch) {
  int64_t delay = watch->nextPoll - HostMonotonicMilliseconds();
  return delay > 0 ? static_cast<int>(delay) : 0;
}

// ---- Listings

static int CompareEntries(const void* a, const void* b) {
  // Compared, not subtracted: the difference of two 64-bit hashes does not fit the int that qsort
  // expects.
  uint64_t first = static_cast<const ListedEntry*>(a)->hash;
  uint64_t second = static_cast<const ListedEntry*>(b)->hash;
  return first < second ? -1 : first > second ? 1 : 0;
}

// Appends one entry, doubling either block when it is full. On false the listing is still
// consistent, so ListDirectory can free it as usual.
static bool AddListed(Listing* listing, uint32_t* capacity, size_t* namesCapacity, const char* name,
                      const struct stat& info) {
  if (listing->count == *capacity) {
    uint32_t grown = *capacity ? *capacity * 2 : 64;
    auto* entries =
        static_cast<ListedEntry*>(HostHeapResize(listing->entries, grown * sizeof(ListedEntry)));
    if (entries == nullptr) return false;
    listing->entries = entries;
    *capacity = grown;
  }
  size_t length = std::strlen(name) + 1;
  if (listing->namesLength + length > *namesCapacity) {
    // Doubles until the name fits: with 1000 bytes used of 1024, a name of 30 bytes needs 1030, so
    // the block becomes 2048.
    size_t grown = *namesCapacity ? *namesCapacity * 2 : 1024;
    while (grown < listing->namesLength + length) grown *= 2;
    auto* names = static_cast<char*>(HostHeapResize(listing->names, grown));
    if (names == nullptr) return false;
    listing->names = names;
    *namesCapacity = grown;
  }
  std::memcpy(listing->names + listing->namesLength, name, length);
  ListedEntry& entry = listing->entries[listing->count++];
  entry.hash = HashText(FNV_OFFSET, name);
  entry.inode = info.st_ino;
  entry.size = static_cast<uint64_t>(info.st_size);
  entry.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
  entry.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
  // Taken before namesLength grows, so it is where this name was just copied.
  entry.name = static_cast<uint32_t>(listing->namesLength);
  entry.directory = S_ISDIR(info.st_mode);
  listing->namesLength += length;
  return true;
}

// The directory's entries now, by the hash of their names; 0 when it
// cannot be listed (gone) or memory ran out.
static int ListDirectory(const char* path, Listing* listing) {
  *listing = {};
  DIR* directory = opendir(path);
  if (directory == nullptr) return 0;
  uint32_t capacity = 0;
  size_t namesCapacity = 0;
  int whole = 1;
  while (dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    struct stat info;
    // Symlinks are stamped as themselves, so a dangling one is listed too, while a change in its
    // target goes unseen. An entry removed since readdir returned it is skipped and counts as
    // absent.
    if (fstatat(dirfd(directory), name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (!AddListed(listing, &capacity, &namesCapacity, name, info)) {
      whole = 0;
      break;
    }
  }
  closedir(directory);
  if (!whole) {
    FreeListing(listing);
    return 0;
  }
  if (listing->count > 1) {
    std::qsort(listing->entries, listing->count, sizeof(ListedEntry), CompareEntries);
  }
  return 1;
}

// Names are not compared here: CompareListings calls this only for entries whose name hashes are
// equal.
static bool SameEntry(const ListedEntry& a, const ListedEntry& b) {
  return a.inode == b.inode && a.size == b.size && a.modified == b.modified &&
         a.changed == b.changed && a.directory == b.directory;
}

// The event points into the directory's path and the listing's names, so the visitor must copy
// whatever it wants to keep after it returns.
static void Report(const HostWatchedDirectory* directory, const Listing* listing,
                   const ListedEntry& entry, HostWatchVisitor visit, void* data, int* events) {
  HostWatchEvent event = {directory->path, listing->names + entry.name,
                          entry.directory ? WATCH_DIRECTORY : WATCH_FILE};
  visit(&event, data);
  ++*events;
}

// The entries made, removed or changed between two listings.
static int CompareListings(const HostWatchedDirectory* directory, const Listing* before,
                           const Listing* now, HostWatchVisitor visit, void* data) {
  // Merges the two listings, both sorted by hash, in one pass. With hashes 10 and 20 before and 20
  // and 30 now, 10 is reported as removed, 20 only if its stamp differs, and 30 as made. A rename
  // within the directory thus shows as two events.
  int events = 0;
  uint32_t i = 0;
  uint32_t j = 0;
  while (i < before->count || j < now->count) {
    const ListedEntry* old = i < before->count ? &before->entries[i] : nullptr;
    const ListedEntry* fresh = j < now->count ? &now->entries[j] : nullptr;
    if (fresh == nullptr || (old != nullptr && old->hash < fresh->hash)) {
      Report(directory, before, *old, visit, data, &events);
      ++i;
    } else if (old == nullptr || fresh->hash < old->hash) {
      Report(directory, now, *fresh, visit, data, &events);
      ++j;
    } else {
      if (!SameEntry(*old, *fresh)) Report(directory, now, *fresh, visit, data, &events);
      ++i;
      ++j;
    }
  }
  return events;
}

// ---- Watches

static HostWatchedDirectory* FindDirectory(HostWatch* watch, const char* path, uint64_t hash) {
  for (uint32_t i = 0; i < watch->count; ++i) {
    HostWatchedDirectory* directory = &watch->directories[i];
    if (directory->hash == hash && std::strcmp(directory->path, path) == 0) return directory;
  }
  return nullptr;
}

// The pointer returned holds only until the next add, which may move the array, or the next drop,
// which may put another directory in its slot.
static HostWatchedDirectory* AddDirectory(HostWatch* watch, const char* path, uint64_t hash) {
  if (watch->count == watch->capacity) {
    uint32_t grown = watch->capacity ? watch->capacity * 2 : 16;
    auto* directories = static_cast<HostWatchedDirectory*>(
        HostHeapResize(watch->directories, grown * sizeof(HostWatchedDirectory)));
    if (directories == nullptr) return nullptr;
    watch->directories = directories;
    watch->capacity = grown;
  }
  size_t length = std::strlen(path) + 1;
  auto* copy = static_cast<char*>(HostHeapAlloc(length));
  if (copy == nullptr) return nullptr;
  std::memcpy(copy, path, length);
  HostWatchedDirectory* directory = &watch->directories[watch->count++];
  *directory = {copy, hash, -1, {}};
  return directory;
}

// The last directory fills the gap, so the order is not kept and the pointer passed in may now
// mean a different directory.
static void DropDirectory(HostWatch* watch, HostWatchedDirectory* directory) {
  HostHeapFree(directory->path);
  FreeListing(&directory->listing);
  *directory = watch->directories[--watch->count];
}

int HostAddWatch(HostWatch* watch, const char* path) {
  uint64_t hash = HashText(FNV_OFFSET, path);
  if (FindDirectory(watch, path, hash) != nullptr) return 1;
  Listing listing = {};
  int descriptor = -1;
  if (watch->mode == WatchMode::NOTIFY) {
    descriptor = inotify_add_watch(watch->descriptor, path, NOTIFY_MASK);
    if (descriptor < 0) return 0;
  } else if (!ListDirectory(path, &listing)) {
    if (errno == 0) errno = ENOENT;
    return 0;
  }
  HostWatchedDirectory* directory = AddDirectory(watch, path, hash);
  if (directory == nullptr) {
    if (descriptor >= 0) inotify_rm_watch(watch->descriptor, descriptor);
    FreeListing(&listing);
    errno = ENOMEM;
    return 0;
  }
  directory->descriptor = descriptor;
  // The listing becomes the baseline of the next poll and now belongs to the directory: what was
  // there already is not reported, only later differences.
  directory->listing = listing;
  return 1;
}

// ---- Reading

static HostWatchedDirectory* DirectoryOfWatch(HostWatch* watch, int descriptor) {
  for (uint32_t i = 0; i < watch->count; ++i) {
    if (watch->directories[i].descriptor == descriptor) return &watch->directories[i];
  }
  return nullptr;
}

static void VisitNotifyEvent(HostWatch* watch, const inotify_event* raw, HostWatchVisitor visit,
                             void* data) {
  // Tested before the lookup, since an overflow belongs to no watch and carries -1 as its watch
  // descriptor.
  if (raw->mask & IN_Q_OVERFLOW) {
    HostWatchEvent event = {nullptr, "", WATCH_OVERFLOW};
    visit(&event, data);
    return;
  }
  HostWatchedDirectory* directory = DirectoryOfWatch(watch, raw->wd);
  if (directory == nullptr) return;
  if (raw->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
    HostWatchEvent event = {directory->path, "", WATCH_GONE};
    visit(&event, data);
    // The kernel drops the watch of a directory removed; one moved away
    // would report under its old name: both are watched again only when
    // a page names them anew.
    if (raw->mask & IN_MOVE_SELF) inotify_rm_watch(watch->descriptor, raw->wd);
    // Dropped after the visit, because the event points at the directory's path. A removed
    // directory sends IN_DELETE_SELF and then IN_IGNORED, so the visitor may see WATCH_GONE twice;
    // inotify_rm_watch also leads to IN_IGNORED, which is when a moved directory leaves the table.
    if (raw->mask & IN_IGNORED) DropDirectory(watch, directory);
    return;
  }
  HostWatchEvent event = {directory->path, raw->len > 0 ? raw->name : "",
                          (raw->mask & IN_ISDIR) ? WATCH_DIRECTORY : WATCH_FILE};
  visit(&event, data);
}

// Reads until the non-blocking descriptor reports EAGAIN, so nothing queued is left behind. The
// count is of the kernel's events, including those of watches no longer in the table, which reach
// no visitor.
static int ReadNotifyEvents(HostWatch* watch, HostWatchVisitor visit, void* data) {
  int events = 0;
  for (;;) {
    ssize_t length = read(watch->descriptor, watch->buffer, EVENT_BUFFER_SIZE);
    if (length < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN ? events : -1;
    }
    if (length == 0) return events;
    // The kernel pads each event's name so that the next event is
    // aligned as the buffer (from the heap) is.
    for (ssize_t at = 0; at < length;) {
      auto* raw = reinterpret_cast<const inotify_event*>(watch->buffer + at);
      VisitNotifyEvent(watch, raw, visit, data);
      ++events;
      // The length includes the padding: "a.txt" takes 6 bytes with its terminator, padded to 16,
      // so with the 16-byte header the next event starts 32 bytes on.
      at += static_cast<ssize_t>(sizeof(inotify_event) + raw->len);
    }
  }
}

static int PollDirectories(HostWatch* watch, HostWatchVisitor visit, void* data) {
  int events = 0;
  for (uint32_t i = 0; i < watch->count;) {
    HostWatchedDirectory* directory = &watch->directories[i];
    Listing now;
    if (!ListDirectory(directory->path, &now)) {
      HostWatchEvent event = {directory->path, "", WATCH_GONE};
      visit(&event, data);
      ++events;
      // The index stays put afterwards, because the slot now holds the former last directory,
      // which has not been polled yet.
      DropDirectory(watch, directory);
      continue;
    }
    events += CompareListings(directory, &directory->listing, &now, visit, data);
    // Freed only after the comparison, as events for removed entries point into the old names.
    FreeListing(&directory->listing);
    directory->listing = now;
    ++i;
  }
  return events;
}

// The visitor must not add or close watches: the array could move or go while the loops below
// still point into it.
int HostReadWatch(HostWatch* watch, HostWatchVisitor visit, void* data) {
  if (watch->mode == WatchMode::NOTIFY) return ReadNotifyEvents(watch, visit, data);
  int64_t now = HostMonotonicMilliseconds();
  if (now < watch->nextPoll) return 0;
  // Counted from now, not from the missed due time, so a late caller gets one poll and no burst:
  // due at 1000 but read at 1900 with an interval of 250, the next is due at 2150.
  watch->nextPoll = now + watch->interval;
  return PollDirectories(watch, visit, data);
}
