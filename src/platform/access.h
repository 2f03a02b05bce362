// The host's account of what it reached for a page: every name it looked
// at, with the file the name reached (its stamp) or none, passed to the one
// observer installed, if any. Owns only the observer's slot and the cache
// of resolved directories behind the keys.
#pragma once

#include <cstdint>

#include "platform/host.h"

struct stat;

struct HostAccess {
  const char* path;     // made absolute against the current directory, not resolved; none: too long
  bool found;           // the name reached a file
  HostFileStamp stamp;  // that file, when found
  uint64_t nameKey;     // keyed observers only: the name, its directory resolved
  uint64_t fileKey;     // and the file, by device and inode (0: none)
};

struct HostAccessObserver {
  void (*noted)(const HostAccess* access, void* data);
  void* data;
  // Keys cost a resolution of the name's directory: only an observer that
  // compares names across pages (a parallel run's) asks for them.
  bool keyed;
};

// Installs the observer (none: nullptr) and gives the one it replaces, to
// be put back.
const HostAccessObserver* HostObserveAccesses(const HostAccessObserver* observer);

// Called by the host at each look: a name and the status of what it
// reached (none: nothing).
void HostNoteAccess(const char* hostPath, const struct stat* info);
// The same for a look whose outcome is known without asking again: the
// stamp found (none: nothing).
void HostNoteStampedAccess(const char* hostPath, const HostFileStamp* stamp);

// The keys as the placing of outputs makes them: a name made absolute
// against the directory (none: the name is absolute) and cleared of "."
// and ".." as text, and a file by device and inode. Equal names or files
// give equal keys; equal keys may, rarely, stand for different ones.
uint64_t HostNameKey(const char* directory, const char* name);
uint64_t HostFileKey(uint64_t device, uint64_t inode);
