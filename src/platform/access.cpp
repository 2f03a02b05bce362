// Names are keyed by the directory they lie in, resolved (symlinks
// followed, as the kernel follows them when it opens the name), and their
// last part: "link/../new.inc" with link -> real/sub is "real/new.inc",
// the very name an earlier page placed its output under. A directory not
// made yet is resolved as far as it exists; the rest is taken as text.
#include "platform/access.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/cwd.h"
#include "platform/hash.h"

constexpr size_t KEY_PATH_SIZE = 4096;
// Directories resolved, kept for the next looks. Kept for the process:
// only the observer of a worker building pages ahead asks for keys, and
// such a page changes no directory (what could, a command, waits for the
// page's turn), so only another program could move them meanwhile.
constexpr unsigned RESOLVED_KEPT = 32;

static const HostAccessObserver* observer;
// The current directory when the observer was installed: a page is built
// in one directory, so names are made absolute against it.
static char currentDirectory[KEY_PATH_SIZE];

// The last directories resolved, by their name as looked at (absolute).
struct ResolvedDirectory {
  char name[KEY_PATH_SIZE];
  char resolved[KEY_PATH_SIZE];
  bool used;
};
static ResolvedDirectory resolvedDirectories[RESOLVED_KEPT];
static unsigned nextResolved;

const HostAccessObserver* HostObserveAccesses(const HostAccessObserver* installed) {
  const HostAccessObserver* before = observer;
  observer = installed;
  if (installed != nullptr && !CopyCurrentDirectory(currentDirectory, sizeof currentDirectory)) {
    currentDirectory[0] = '\0';
  }
  return before;
}

// Appends one part to an absolute path, "." and ".." applied as text.
static void AppendStep(char* path, size_t* length, const char* step, size_t stepLength) {
  if (stepLength == 0 || (stepLength == 1 && step[0] == '.')) return;
  if (stepLength == 2 && step[0] == '.' && step[1] == '.') {
    while (*length > 0 && path[*length - 1] != '/') --*length;
    if (*length > 0) --*length;
    return;
  }
  if (*length + 1 + stepLength >= KEY_PATH_SIZE) return;
  path[(*length)++] = '/';
  std::memcpy(path + *length, step, stepLength);
  *length += stepLength;
}

static void AppendSteps(char* path, size_t* length, const char* name) {
  while (*name) {
    const char* end = std::strchr(name, '/');
    size_t stepLength = end ? static_cast<size_t>(end - name) : std::strlen(name);
    AppendStep(path, length, name, stepLength);
    name += stepLength;
    if (*name == '/') ++name;
  }
}

uint64_t HostNameKey(const char* directory, const char* name) {
  char path[KEY_PATH_SIZE];
  size_t length = 0;
  if (name[0] != '/' && directory != nullptr) AppendSteps(path, &length, directory);
  AppendSteps(path, &length, name);
  uint64_t key = HashBytes(FNV_OFFSET, path, length);
  return key ? key : 1;
}

uint64_t HostFileKey(uint64_t device, uint64_t inode) {
  uint64_t key = HashBytes(0x84222325cbf29ce4ULL, &device, sizeof device);
  key = HashBytes(key, &inode, sizeof inode);
  return key ? key : 1;
}

// The directory resolved as far as it exists, the rest appended as text;
// 0 when even the root part cannot be resolved.
static int ResolveAsFarAsExists(const char* directory, char* resolved) {
  char head[KEY_PATH_SIZE];
  std::strcpy(head, directory);
  size_t headLength = std::strlen(head);
  char real[PATH_MAX];
  while (realpath(head, real) == nullptr) {
    char* slash = std::strrchr(head, '/');
    if (slash == nullptr || slash == head) return 0;
    *slash = '\0';
  }
  size_t length = std::strlen(real);
  if (length >= KEY_PATH_SIZE) return 0;
  std::memcpy(resolved, real, length + 1);
  size_t kept = std::strlen(head);
  if (kept < headLength) AppendSteps(resolved, &length, directory + kept);
  resolved[length] = '\0';
  return 1;
}

static const char* ResolvedDirectoryOf(const char* directory) {
  for (ResolvedDirectory& kept : resolvedDirectories) {
    if (kept.used && std::strcmp(kept.name, directory) == 0) return kept.resolved;
  }
  ResolvedDirectory& slot = resolvedDirectories[nextResolved];
  if (std::strlen(directory) >= KEY_PATH_SIZE || !ResolveAsFarAsExists(directory, slot.resolved)) {
    return nullptr;
  }
  std::strcpy(slot.name, directory);
  slot.used = true;
  nextResolved = (nextResolved + 1) % RESOLVED_KEPT;
  return slot.resolved;
}

// The key of an absolute name by its resolved directory; by its text when
// that cannot be had.
static uint64_t ResolvedNameKey(char* absolute) {
  char* slash = std::strrchr(absolute, '/');
  const char* last = slash + 1;
  if (std::strcmp(last, "..") == 0 || std::strcmp(last, ".") == 0) {
    const char* whole = ResolvedDirectoryOf(absolute);
    return HostNameKey(nullptr, whole != nullptr ? whole : absolute);
  }
  if (slash == absolute) return HostNameKey(nullptr, absolute);
  *slash = '\0';
  const char* directory = ResolvedDirectoryOf(absolute);
  *slash = '/';
  if (directory == nullptr) return HostNameKey(nullptr, absolute);
  return HostNameKey(directory, last);
}

// The name made absolute against the page's directory; 0 when too long.
static int MakeAbsolute(const char* hostPath, char* absolute) {
  size_t length = 0;
  if (hostPath[0] != '/') {
    if (currentDirectory[0] == '\0') return 0;
    length = std::strlen(currentDirectory);
    std::memcpy(absolute, currentDirectory, length);
    if (length > 1) absolute[length++] = '/';
  }
  size_t nameLength = std::strlen(hostPath);
  if (length + nameLength >= KEY_PATH_SIZE) return 0;
  std::memcpy(absolute + length, hostPath, nameLength + 1);
  return 1;
}

void HostNoteAccess(const char* hostPath, const struct stat* info) {
  if (observer == nullptr) return;
  HostFileStamp stamp;
  if (info != nullptr) HostStampFromStatus(*info, &stamp);
  HostNoteStampedAccess(hostPath, info != nullptr ? &stamp : nullptr);
}

void HostNoteStampedAccess(const char* hostPath, const HostFileStamp* stamp) {
  if (observer == nullptr) return;
  char absolute[KEY_PATH_SIZE];
  HostAccess access = {};
  if (!MakeAbsolute(hostPath, absolute)) {
    observer->noted(&access, observer->data);
    return;
  }
  access.path = absolute;
  access.found = stamp != nullptr;
  if (stamp != nullptr) access.stamp = *stamp;
  if (observer->keyed) {
    access.nameKey = ResolvedNameKey(absolute);
    access.fileKey = stamp != nullptr ? HostFileKey(access.stamp.device, access.stamp.inode) : 0;
  }
  observer->noted(&access, observer->data);
}
