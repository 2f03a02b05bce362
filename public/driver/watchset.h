// What a watched site read, as its build log tells it: each page's output
// and the keys of the names its last build read or found missing, the
// directories that hold them, and the directories not made yet on the way
// to a missing name. Owns all of it; loaded again after every build.
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver/keyset.h"

struct WatchedPage {
  uint32_t output;     // offset of its output's name (absolute) in the text
  uint64_t outputKey;  // the output's key
  uint64_t selection;  // the key a build finds it by: its logged name, as text
  uint64_t stamp;      // hash of the stamp it was placed with (0: its build failed)
  uint32_t firstName;  // its names' keys: names[firstName .. firstName + nameCount)
  uint32_t nameCount;
};

struct WatchSet {
  WatchedPage* pages;
  uint32_t pageCount;
  uint32_t pageCapacity;
  uint64_t* names;  // keys, page by page
  uint32_t nameCount;
  uint32_t nameCapacity;
  char* text;  // output names and directories, each ended by '\0'
  size_t textLength;
  size_t textCapacity;
  uint32_t* directories;  // offsets in the text: the directories to watch, resolved
  uint32_t directoryCount;
  uint32_t directoryCapacity;
  KeySet outputs;         // every output's key
  KeySet read;            // every name's key
  KeySet watched;         // every directory's key
  KeySet missingParents;  // directories on the way to a missing name, not there yet
  uint64_t* indexKeys;    // the pages by their outputs' keys (0: free)
  uint32_t* indexPages;
  uint32_t indexSize;  // a power of two, or 0
  uint32_t liveNames;  // names of the pages' last builds; the rest were replaced
  bool loaded;         // from a whole log: entries can be taken into it
  bool incomplete;     // memory ran out or an entry could not be read
};

void InitializeWatchSet(WatchSet* set);
void FreeWatchSet(WatchSet* set);
// Loads the build log of the directory (absolute, with a trailing '/');
// 0 when memory ran out (the set is then marked incomplete).
int LoadWatchSet(WatchSet* set, const char* directory);

// Takes the entries a build appended to the log (its bytes from where the
// log ended before): each replaces its page's names, or adds a page. 0
// when the set must be loaded whole instead (memory ran out, or replaced
// names are most of it).
int UpdateWatchSet(WatchSet* set, const char* bytes, size_t length);

// The key of a name in a directory (both as the host gives them), by its
// directory resolved as far as it exists: the same key for a name that a
// page looked up and the name an event in that directory reports.
uint64_t WatchKeyOf(const char* directory, const char* name);
// Adds a directory to watch (a name's, resolved), once; 0 when memory ran
// out.
int AddWatchedDirectory(WatchSet* set, const char* directory);
const char* WatchedDirectory(const WatchSet* set, uint32_t index);
const char* OutputOf(const WatchSet* set, const WatchedPage* page);

// The key of an absolute name that is watched for itself (a response
// file): its directory is resolved as far as it exists and watched, the
// parts not made yet noted; 0 when that cannot be done.
uint64_t WatchName(WatchSet* set, const char* name);

// Adds to selected the outputs of the pages that read or missed a name
// among the changed keys; the number of pages added.
uint32_t SelectChangedPages(const WatchSet* set, const KeySet* changed, KeySet* selected);
