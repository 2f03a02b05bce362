// The stamps the checks of a run's build log looked at, by name: a file
// that every page reads (the header, the site's wox.def) is looked at once
// while this process changes no file, not once for each page. Owned by the
// build log that checks with it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/host.h"

struct CheckedStamp {
  uint64_t hash;  // 0: a free slot
  uint32_t name;  // offset of the name in the names
  bool found;
  HostFileStamp stamp;
};

struct CheckedStamps {
  CheckedStamp* slots;  // open addressing, at most half full
  uint32_t slotCount;   // a power of two, 0 before the first look
  uint32_t used;
  char* names;  // the names, each ending in '\0'
  size_t namesLength;
  size_t namesCapacity;
  uint64_t changes;  // HostChangeCount when the stamps were looked at
};

void OpenCheckedStamps(CheckedStamps* stamps);
void CloseCheckedStamps(CheckedStamps* stamps);

// The file's stamp as a look now finds it: 1 when something is there, 0
// when nothing is. Looked at by the system the first time, and again after
// this process changed a file; the observer of accesses hears of every
// look all the same. Without memory for the kept stamps, every look asks.
int CheckedStampOf(CheckedStamps* stamps, const char* name, HostFileStamp* stamp);
