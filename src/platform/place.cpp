// Output places on Linux: the directory is resolved once (realpath), then
// opened by that resolved name with openat2's RESOLVE_NO_SYMLINKS, or, on a
// kernel without openat2, one part at a time with O_NOFOLLOW. Either way a
// link put in place of a part after the check makes the open fail instead
// of leading elsewhere.
#include "platform/place.h"

#include <fcntl.h>
#include <limits.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/cwd.h"
#include "platform/writing.h"

static constexpr int DIRECTORY_FLAGS = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

bool IsWithinDirectory(const char* resolved, const char* root) {
  size_t rootLength = std::strlen(root);
  if (rootLength == 0) return false;  // no root known: nothing is inside
  if (std::strncmp(resolved, root, rootLength) != 0) return false;
  if (rootLength == 1) return true;  // the root is "/"
  return resolved[rootLength] == '\0' || resolved[rootLength] == '/';
}

static int OpenRetryingAt(int directory, const char* name, int flags) {
  int fd;
  do {
    fd = openat(directory, name, flags);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One part at a time from the root, none of them followed if a symlink.
static int OpenPartByPart(const char* directoryPath) {
  int fd = OpenRetryingAt(AT_FDCWD, "/", DIRECTORY_FLAGS);
  const char* part = directoryPath;
  while (fd >= 0) {
    while (*part == '/') ++part;
    if (*part == '\0') return fd;
    const char* end = std::strchr(part, '/');
    size_t length = end ? static_cast<size_t>(end - part) : std::strlen(part);
    char name[PLACE_NAME_SIZE];
    if (length >= sizeof name) {
      close(fd);
      errno = ENAMETOOLONG;
      return -1;
    }
    std::memcpy(name, part, length);
    name[length] = '\0';
    int next = OpenRetryingAt(fd, name, DIRECTORY_FLAGS | O_NOFOLLOW);
    int reason = errno;
    close(fd);
    errno = reason;
    fd = next;
    part += length;
  }
  return -1;
}

int OpenPlaceDirectory(const char* directoryPath) {
  if (directoryPath[0] != '/') {
    errno = EINVAL;
    return -1;
  }
  open_how how = {};
  how.flags = DIRECTORY_FLAGS;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = syscall(SYS_openat2, AT_FDCWD, directoryPath, &how, sizeof how);
  } while (fd < 0 && errno == EINTR);
  // A kernel older than openat2, or a sandbox that forbids it.
  if (fd < 0 && (errno == ENOSYS || errno == EPERM)) return OpenPartByPart(directoryPath);
  return static_cast<int>(fd);
}

// Splits the name into its directory part ("." when none) and its own
// name; 0 (errno set) when there is no own name to create.
static int SplitName(const char* hostPath, char* directory, char* name) {
  const char* slash = std::strrchr(hostPath, '/');
  const char* own = slash ? slash + 1 : hostPath;
  size_t ownLength = std::strlen(own);
  if (ownLength == 0 || std::strcmp(own, ".") == 0 || std::strcmp(own, "..") == 0) {
    errno = EISDIR;
    return 0;
  }
  if (ownLength >= PLACE_NAME_SIZE) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(name, own, ownLength + 1);
  if (!slash) {
    std::strcpy(directory, ".");
  } else if (slash == hostPath) {
    std::strcpy(directory, "/");
  } else {
    size_t length = static_cast<size_t>(slash - hostPath);
    if (length >= PLACE_PATH_SIZE) {
      errno = ENAMETOOLONG;
      return 0;
    }
    std::memcpy(directory, hostPath, length);
    directory[length] = '\0';
  }
  return 1;
}

// The longest leading part of the name that exists, resolved; its length
// in the name is *kept (0: none of it exists, the name is relative).
static int ResolveExistingPart(const char* directory, char* resolved, size_t* kept) {
  char part[PLACE_PATH_SIZE];
  size_t length = std::strlen(directory);
  if (length >= sizeof part) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(part, directory, length + 1);
  // The current directory is a resolved name already, and wox keeps it.
  if ((length == 0 || std::strcmp(part, ".") == 0) && CopyCurrentDirectory(resolved, PATH_MAX)) {
    *kept = length;
    return 1;
  }
  for (;;) {
    if (realpath(length ? part : ".", resolved)) {
      *kept = length;
      return 1;
    }
    if (errno != ENOENT || length == 0) return 0;
    while (length > 0 && part[length - 1] == '/') --length;
    while (length > 0 && part[length - 1] != '/') --length;
    while (length > 1 && part[length - 1] == '/') --length;
    part[length] = '\0';
  }
}

int ResolvePlannedDirectory(const char* directory, char* resolved, size_t size, size_t* existing) {
  char real[PATH_MAX];
  size_t kept;
  if (!ResolveExistingPart(directory, real, &kept)) return 0;
  size_t used = std::strlen(real);
  if (used >= size) {
    errno = ENAMETOOLONG;
    return 0;
  }
  std::memcpy(resolved, real, used + 1);
  *existing = used;
  for (const char* part = directory + kept; *part != '\0';) {
    while (*part == '/') ++part;
    size_t length = std::strcspn(part, "/");
    if (length == 0 || (length == 1 && part[0] == '.')) {
      part += length;
      continue;
    }
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      errno = ENOENT;
      return 0;
    }
    bool root = used == 1;
    if (used + !root + length >= size) {
      errno = ENAMETOOLONG;
      return 0;
    }
    if (!root) resolved[used++] = '/';
    std::memcpy(resolved + used, part, length);
    used += length;
    resolved[used] = '\0';
    part += length;
  }
  return 1;
}

// Makes the directories of the place's path from resolved[existing] on,
// one inside the other: each opened by its name in the one before, never
// through a symlink, so a link put in the way fails the making.
static int MakePlaceDirectories(OutputPlace* place, size_t existing) {
  char path[PLACE_PATH_SIZE];
  std::memcpy(path, place->directoryPath, existing);
  path[existing] = '\0';
  int fd = OpenPlaceDirectory(path);
  for (const char* part = place->directoryPath + existing; fd >= 0 && *part != '\0';) {
    while (*part == '/') ++part;
    size_t length = std::strcspn(part, "/");
    char name[PLACE_NAME_SIZE];
    if (length >= sizeof name) {
      close(fd);
      errno = ENAMETOOLONG;
      return 0;
    }
    std::memcpy(name, part, length);
    name[length] = '\0';
    part += length;
    // Made meanwhile by another process is as good as made here.
    if (mkdirat(fd, name, 0777) == 0) {
      ++place->made;
    } else if (errno != EEXIST) {
      int reason = errno;
      close(fd);
      errno = reason;
      return 0;
    }
    int next = OpenRetryingAt(fd, name, DIRECTORY_FLAGS | O_NOFOLLOW);
    int reason = errno;
    close(fd);
    errno = reason;
    fd = next;
  }
  place->directory = fd;
  return fd >= 0;
}

int OpenOutputPlace(const char* hostPath, const char* bounds, OutputPlace* place,
                    bool makeDirectories) {
  place->directory = -1;
  place->made = 0;
  char directory[PLACE_PATH_SIZE];
  size_t existing;
  if (!SplitName(hostPath, directory, place->name) ||
      !ResolvePlannedDirectory(directory, place->directoryPath, sizeof place->directoryPath,
                               &existing)) {
    return 0;
  }
  if (bounds && !IsWithinDirectory(place->directoryPath, bounds)) {
    errno = EXDEV;
    return 0;
  }
  if (place->directoryPath[existing] != '\0') {
    if (makeDirectories) return MakePlaceDirectories(place, existing);
    errno = EAGAIN;
    return 0;
  }
  place->directory = OpenPlaceDirectory(place->directoryPath);
  return place->directory >= 0;
}

void CloseOutputPlace(OutputPlace* place) {
  if (place->directory >= 0) close(place->directory);
  place->directory = -1;
}

void BuildPlaceTempName(const char* name, char* tempName) {
  // A very long NAME is cut so that the whole stays a valid file name.
  static constexpr int NAME_KEPT = 200;
  std::snprintf(tempName, PLACE_NAME_SIZE, ".%.*s.wox-XXXXXX", NAME_KEPT, name);
}

void SpellUniquePart(const unsigned char* random, char* unique) {
  static constexpr char LETTERS[] =
      "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  for (int i = 0; i < 6; ++i) unique[i] = LETTERS[random[i] % (sizeof LETTERS - 1)];
}

int FillUniquePart(char* unique) {
  unsigned char random[6];
  if (getentropy(random, sizeof random) != 0) return 0;
  SpellUniquePart(random, unique);
  return 1;
}

// Links the file by its descriptor: directly where the process may
// (AT_EMPTY_PATH wants CAP_DAC_READ_SEARCH), else through /proc. 0 or -1.
static int LinkFile(int file, int directory, const char* name) {
  static bool emptyPathRefused = false;
  int linked;
  if (!emptyPathRefused) {
    do {
      linked = linkat(file, "", directory, name, AT_EMPTY_PATH);
    } while (linked != 0 && HostRetryCall());
    if (linked == 0 || (errno != ENOENT && errno != EPERM)) return linked;
    emptyPathRefused = true;
  }
  char path[32];
  std::snprintf(path, sizeof path, "/proc/self/fd/%d", file);
  do {
    linked = linkat(AT_FDCWD, path, directory, name, AT_SYMLINK_FOLLOW);
  } while (linked != 0 && HostRetryCall());
  return linked;
}

// Links the file under a fresh temporary name for the name; 0 on failure.
static int LinkUnderTempName(int file, int directory, const char* name, char* tempName) {
  static constexpr int ATTEMPTS = 100;
  BuildPlaceTempName(name, tempName);
  char* unique = tempName + std::strlen(tempName) - 6;
  for (int attempt = 0; attempt < ATTEMPTS; ++attempt) {
    if (!FillUniquePart(unique)) return 0;
    if (LinkFile(file, directory, tempName) == 0) return 1;
    if (errno != EEXIST) return 0;
  }
  return 0;
}

int PlaceUnnamedFile(int directory, int file, const char* name, bool replacing) {
  if (file < 0) {
    errno = EBADF;
    return 0;
  }
  if (!replacing) {
    if (LinkFile(file, directory, name) == 0) return 1;
    if (errno != EEXIST) return 0;
  }
  char tempName[PLACE_NAME_SIZE];
  if (!LinkUnderTempName(file, directory, name, tempName)) return 0;
  if (renameat(directory, tempName, directory, name) == 0) return 1;
  int reason = errno;
  unlinkat(directory, tempName, 0);
  errno = reason;
  return 0;
}
