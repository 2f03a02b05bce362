// Request paths and the opening of names below the served tree.
#include "serve/treepath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>

static int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Undoes the escapes once; the length, or -1 when an escape is broken.
static long Unescape(const char* path, char* decoded, size_t size) {
  size_t out = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (out + 1 >= size) return -1;
    char c = path[i];
    if (c == '%') {
      int high = HexValue(path[i + 1]);
      int low = high < 0 ? -1 : HexValue(path[i + 2]);
      if (low < 0) return -1;
      c = static_cast<char>(high * 16 + low);
      i += 2;
    }
    decoded[out++] = c;
  }
  decoded[out] = '\0';
  return static_cast<long>(out);
}

static bool IsDotPart(const char* part, size_t length) {
  return (length == 1 && part[0] == '.') || (length == 2 && part[0] == '.' && part[1] == '.');
}

// Joins the parts of the undone path with single slashes into the name.
static TreePathResult JoinParts(const char* decoded, size_t length, TreePath* result) {
  size_t out = 0;
  size_t at = 0;
  while (at < length) {
    size_t end = at;
    while (end < length && decoded[end] != '/') ++end;
    size_t part = end - at;
    if (IsDotPart(decoded + at, part)) return TREE_PATH_REFUSED;
    if (part > 0) {
      if (out + (out > 0) + part >= TREE_NAME_SIZE) return TREE_PATH_REFUSED;
      if (out > 0) result->name[out++] = '/';
      std::memcpy(result->name + out, decoded + at, part);
      out += part;
    }
    at = end + 1;
  }
  result->name[out] = '\0';
  return TREE_PATH_OK;
}

TreePathResult CheckTreePath(const char* path, TreePath* result) {
  result->name[0] = '\0';
  result->directory = false;
  if (path == nullptr || path[0] != '/') return TREE_PATH_MALFORMED;
  char decoded[TREE_NAME_SIZE];
  long length = Unescape(path, decoded, sizeof decoded);
  if (length < 0) {
    // Too long to be a name of the tree, or a broken escape.
    return std::strlen(path) >= sizeof decoded ? TREE_PATH_REFUSED : TREE_PATH_MALFORMED;
  }
  auto size = static_cast<size_t>(length);
  if (std::memchr(decoded, '\0', size) != nullptr || std::memchr(decoded, '\\', size) != nullptr) {
    return TREE_PATH_REFUSED;
  }
  result->directory = decoded[size - 1] == '/';
  return JoinParts(decoded, size, result);
}

static const char* NameOrTop(const char* name) { return name[0] != '\0' ? name : "."; }

// Whether the resolved name lies in the tree whose resolved name is given.
static bool IsInTree(const char* tree, const char* name) {
  size_t length = std::strlen(tree);
  if (length == 1 && tree[0] == '/') return name[0] == '/';
  return std::strncmp(name, tree, length) == 0 && (name[length] == '\0' || name[length] == '/');
}

// The full name of a name below the tree, resolved into real: 0, or the
// reason it is not had (the system's; EXDEV: it lies outside the tree).
static int ResolveInTree(const char* resolved, const char* name, char* real) {
  char full[2 * TREE_NAME_SIZE];
  size_t length = std::strlen(resolved);
  if (length + 1 + std::strlen(name) >= sizeof full) return ENAMETOOLONG;
  std::memcpy(full, resolved, length);
  full[length] = '/';
  std::strcpy(full + length + 1, name);
  if (realpath(full, real) == nullptr) return errno;
  return IsInTree(resolved, real) ? 0 : EXDEV;
}

int OpenInTreeResolved(int, const char* resolved, const char* name, int flags) {
  // Resolved first, so that nothing outside the tree is opened at all;
  // opened by the resolved name, which has no symlink left in it; and
  // resolved again after, so that a symlink swapped in meanwhile is seen.
  char real[PATH_MAX];
  char again[PATH_MAX];
  int reason = ResolveInTree(resolved, name, real);
  if (reason == 0) {
    int fd = open(real, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | flags);
    if (fd < 0) return -1;
    reason = ResolveInTree(resolved, name, again);
    if (reason == 0 && std::strcmp(real, again) == 0) return fd;
    close(fd);
    if (reason == 0) reason = EXDEV;
  }
  errno = reason;
  return -1;
}

// The kernel gives EAGAIN for a ".." it could not be sure of while
// something was renamed anywhere on the system: it is asked again a few
// times, then the resolved check decides.
constexpr int OPENAT2_TRIES = 8;

int OpenInTree(int root, const char* resolved, const char* name, int flags) {
  open_how how;
  std::memset(&how, 0, sizeof how);
  how.flags = static_cast<uint64_t>(O_RDONLY | O_CLOEXEC | flags);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  for (int i = 0; i < OPENAT2_TRIES; ++i) {
    long fd = syscall(SYS_openat2, root, NameOrTop(name), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR) continue;
    if (errno != EAGAIN) break;
  }
  // EXDEV is also the kernel's answer to an absolute symlink, which may
  // well lead back into the tree: the resolved check decides those.
  if (errno == ENOSYS || errno == EXDEV || errno == EAGAIN) {
    return OpenInTreeResolved(root, resolved, name, flags);
  }
  return -1;
}
