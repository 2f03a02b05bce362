// The names the development server serves: a request's path checked and
// turned into a name below the served tree, and that name opened so that
// nothing outside the tree is ever reached, symlinks included. Owns no
// memory; the opened descriptors go to the caller.
#pragma once

#include <cstddef>

// Names below the tree are at most this long (the system's own limit).
constexpr size_t TREE_NAME_SIZE = 4096;

enum TreePathResult {
  TREE_PATH_OK = 0,
  // Not a path at all (no leading '/', a '%' without two hex digits): 400.
  TREE_PATH_MALFORMED = 1,
  // A path that cannot name anything inside the tree: 404, as a missing
  // file is, so that the answer says nothing about what lies outside.
  TREE_PATH_REFUSED = 2,
};

struct TreePath {
  char name[TREE_NAME_SIZE];  // below the tree, '/' between parts, none first; "" for the top
  bool directory;             // the path ended with '/'
};

// Checks the path of a request (its query taken off, escapes not yet
// undone). Escapes are undone once; then a NUL byte, a backslash, a part
// that is "." or ".." (written as %2e%2e, or ending in an escaped slash:
// all the same once undone) refuse the path, and empty parts (a double
// slash) are dropped.
TreePathResult CheckTreePath(const char* path, TreePath* result);

// Opens name below the directory open as root (resolved: that directory's
// name with every symlink resolved) read-only with the flags added. A
// symlink is followed only while it stays inside the tree: the kernel's
// openat2 with RESOLVE_BENEATH refuses any other; where the kernel has no
// openat2, refuses an absolute symlink (which it never follows beneath a
// directory) or stays unsure of a ".." (a rename elsewhere, several times
// over), the name is resolved and must lie in the tree, and is opened by
// that resolved name. -1 with errno set (EXDEV: outside the tree).
int OpenInTree(int root, const char* resolved, const char* name, int flags);
// The check without openat2, as on kernels that lack it.
int OpenInTreeResolved(int root, const char* resolved, const char* name, int flags);
