// Walking a site's trees: the entries of one directory, sorted bytewise,
// each with what it is, and the removal of what a build left behind. Owns
// a listing's memory (host heap) until it is freed.
#pragma once

#include <cstddef>
#include <cstdint>

enum class TreeEntryKind : uint8_t { FILE, DIRECTORY, OTHER };

struct TreeEntry {
  const char* name;
  TreeEntryKind kind;  // a symlink counts as what it reaches; one to a directory is OTHER
  bool link;           // the name is a symlink
  bool typed;          // the listing said what it is, so it was not looked at
};

struct TreeListing {
  TreeEntry* entries;
  uint32_t count;
  char* names;
};

// The directory's entries but "." and ".."; 1, or 0 with the system's
// reason in *reason (nothing held then).
int HostListTree(const char* path, TreeListing* listing, int* reason);
void HostFreeTreeListing(TreeListing* listing);

// 1 when the name reaches a directory.
int HostIsDirectory(const char* path);

// Makes the directory and those above it that are missing, as mkdir -p
// does; 1 when it is there.
int HostMakeDirectories(const char* path);

// Removes a directory when it is empty; 1 when it is gone.
int HostRemoveEmptyDirectory(const char* path);

// The permission bits of a file (a symlink's target), or -1.
int HostFileMode(const char* path);
