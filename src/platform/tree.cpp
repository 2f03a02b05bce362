/*
 * Lists one level of a directory, and makes, removes and inspects directories through POSIX calls.
 * A listing is built in two passes: the names are gathered while the directory is read, then each
 * entry gets its final pointer and, where the read left it open, its kind. Sorting comes last, so
 * the order readdir gives never shows. The caller owns a successful listing and gives it back
 * through HostFreeTreeListing; a failed one is already freed.
 */
#include "platform/tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/host.h"

static int CompareTreeEntries(const void* a, const void* b) {
  // Compares bytes, whatever the locale: "Zoo" sorts before "apple".
  return std::strcmp(static_cast<const TreeEntry*>(a)->name,
                     static_cast<const TreeEntry*>(b)->name);
}

// The kind the directory's listing gave, when it gave one that settles it
// (most file systems do): no look at the entry is needed then.
static bool KindOfType(unsigned char type, TreeEntryKind* kind) {
  if (type == DT_REG) *kind = TreeEntryKind::FILE;
  if (type == DT_DIR) *kind = TreeEntryKind::DIRECTORY;
  if (type != DT_REG && type != DT_DIR && type != DT_LNK && type != DT_UNKNOWN) {
    *kind = TreeEntryKind::OTHER;
  }
  // On false, *kind is still unset: HostListTree must fill it through KindOf.
  return type != DT_LNK && type != DT_UNKNOWN;
}

static TreeEntryKind KindOf(int directory, const char* name, bool* link) {
  struct stat info;
  if (fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return TreeEntryKind::OTHER;
  *link = S_ISLNK(info.st_mode);
  // The second look follows the link: one to a regular file becomes FILE, a dangling one OTHER,
  // both with *link set.
  if (*link && fstatat(directory, name, &info, 0) != 0) return TreeEntryKind::OTHER;
  if (S_ISREG(info.st_mode)) return TreeEntryKind::FILE;
  // A linked directory is not walked: a link back up would never end.
  if (S_ISDIR(info.st_mode) && !*link) return TreeEntryKind::DIRECTORY;
  return TreeEntryKind::OTHER;
}

// Names first, in one block; the entries point into it once it stops moving.
static int ReadNames(DIR* directory, TreeListing* listing, size_t* used) {
  size_t capacity = 0;
  uint32_t slots = 0;
  while (dirent* entry = readdir(directory)) {
    const char* name = entry->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    size_t length = std::strlen(name) + 1;
    if (*used + length > capacity) {
      // With 4090 bytes used of 4096, a 10-byte name needs 4100, so the block doubles to 8192.
      size_t grown = capacity == 0 ? 4096 : capacity * 2;
      while (grown < *used + length) grown *= 2;
      auto* names = static_cast<char*>(HostHeapResize(listing->names, grown));
      if (names == nullptr) return 0;
      listing->names = names;
      capacity = grown;
    }
    if (listing->count == slots) {
      uint32_t more = slots == 0 ? 64 : slots * 2;
      auto* entries =
          static_cast<TreeEntry*>(HostHeapResize(listing->entries, more * sizeof(TreeEntry)));
      if (entries == nullptr) return 0;
      listing->entries = entries;
      slots = more;
    }
    std::memcpy(listing->names + *used, name, length);
    // The offset for now: the block may still move.
    TreeEntry& made = listing->entries[listing->count++];
    // If "a.txt" comes first it takes 6 bytes with its terminator, so the next entry stores 6.
    made.name = reinterpret_cast<const char*>(*used);
    made.link = false;
    made.typed = KindOfType(entry->d_type, &made.kind);
    *used += length;
  }
  return 1;
}

int HostListTree(const char* path, TreeListing* listing, int* reason) {
  *listing = {};
  DIR* directory = opendir(path);
  if (directory == nullptr) {
    *reason = errno;
    return 0;
  }
  size_t used = 0;
  if (!ReadNames(directory, listing, &used)) {
    closedir(directory);
    HostFreeTreeListing(listing);
    *reason = ENOMEM;
    return 0;
  }
  for (uint32_t i = 0; i < listing->count; ++i) {
    TreeEntry& entry = listing->entries[i];
    entry.name = listing->names + reinterpret_cast<size_t>(entry.name);
    // KindOf needs the real name, hence after the line above, and the open descriptor, hence
    // before closedir.
    if (!entry.typed) entry.kind = KindOf(dirfd(directory), entry.name, &entry.link);
  }
  closedir(directory);
  if (listing->count > 1) {
    std::qsort(listing->entries, listing->count, sizeof(TreeEntry), CompareTreeEntries);
  }
  return 1;
}

// Entry names point into the names block, so none may be used afterwards.
void HostFreeTreeListing(TreeListing* listing) {
  HostHeapFree(listing->entries);
  HostHeapFree(listing->names);
  *listing = {};
}

int HostIsDirectory(const char* path) {
  struct stat info;
  return stat(path, &info) == 0 && S_ISDIR(info.st_mode);
}

int HostMakeDirectories(const char* path) {
  HostNoteFileChange();
  char part[4096];
  size_t length = std::strlen(path);
  if (length == 0 || length >= sizeof part) return 0;
  std::memcpy(part, path, length + 1);
  // For "a/b" this makes "a" at i = 1 and "a/b" at the terminator, i = 3. Starting at 1 passes
  // over a leading slash.
  for (size_t i = 1; i <= length; ++i) {
    if (part[i] != '/' && part[i] != '\0') continue;
    char kept = part[i];
    part[i] = '\0';
    if (mkdir(part, 0777) != 0 && errno != EEXIST) return 0;
    part[i] = kept;
  }
  // EEXIST also comes from a plain file of that name, so the end result is checked.
  return HostIsDirectory(path);
}

int HostRemoveEmptyDirectory(const char* path) {
  HostNoteFileChange();
  return rmdir(path) == 0;
}

int HostFileMode(const char* path) {
  struct stat info;
  if (stat(path, &info) != 0) return -1;
  // Drops the file type bits: 0100644 gives 0644, never negative, so -1 stays distinct.
  return static_cast<int>(info.st_mode & 07777);
}
