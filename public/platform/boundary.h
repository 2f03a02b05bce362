// Where a name leaves a directory tree: the name resolved part by part as
// the kernel resolves it, with lstat and readlink only (nothing is opened
// or followed for it), to name the symlink that leads out. Owns nothing.
#pragma once

#include <cstddef>

constexpr size_t BOUNDARY_NAME_SIZE = 4096;

// How a name that resolves outside the tree leaves it.
struct TreeExit {
  // The name as written, "." and ".." taken as text, lies outside already.
  bool outsideAsText;
  // Else the innermost symlink met inside the tree whose target resolves
  // outside it, when one is found: its name (the name's own text up to it,
  // or its resolved absolute name when another link led there) and its
  // target as stored.
  bool throughLink;
  bool linkIsName;  // the link is the whole name
  // Else the name is a symlink that reaches no file (it points nowhere or
  // loops): its target as stored.
  bool reachesNothing;
  char link[BOUNDARY_NAME_SIZE];
  char target[BOUNDARY_NAME_SIZE];
};

// The name ('\' or '/'), relative to the current directory or absolute;
// the root resolved. Fills the exit; a name that fits no buffer, or that
// loops, leaves it with no flag set. The link's name is in the host's
// form.
void FindTreeExit(const char* name, const char* root, TreeExit* exit);
