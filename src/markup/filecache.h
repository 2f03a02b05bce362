// Files read whole and kept for the run while they stay unchanged: an
// include, a project default file or a template read again costs one status
// call. A FileCache owns the kept bytes (tracked memory), bounded, until it
// is released; each run has its own.
#pragma once

#include <cstddef>

#include "platform/host.h"

struct TextFile;

// A file is kept up to this size, and all kept files up to the total; the
// file used longest ago goes first.
constexpr size_t FILE_CACHE_LARGEST_FILE = 1u << 20;
constexpr size_t FILE_CACHE_TOTAL = 64u << 20;

// One file's bytes and the status they were read under; shared by the
// cache and each text file reading it.
struct CachedFile;

// A site's pages are kept too, ten thousand of them: a list alone would
// make every look-up walk them all. The table starts small (a run of one
// page keeps a few files) and grows with the files kept, up to its most.
constexpr size_t FILE_CACHE_FIRST_BUCKETS = 64;
constexpr size_t FILE_CACHE_BUCKETS = 4096;

// The kept files: a list, the one used last first, and a hash table over
// them by device and inode (tracked memory, made at the first file kept).
struct FileCache {
  CachedFile* newest;
  CachedFile* oldest;
  CachedFile** buckets;
  size_t bucketCount;  // a power of two; 0 before the first file kept
  size_t keptFiles;
  size_t keptBytes;
};

// An empty cache; it holds nothing until a file is opened through it.
void InitializeFileCache(FileCache* cache);

// Opens the file for reading as OpenFile(name, filename, "r") does, and
// fails as it does (0). While the kept copy is of the same file with the
// same size and times, the text is read from memory: the file holds the
// copy until CloseFile, even when the cache drops it meanwhile.
enum CachedOpen { CACHE_NOT_OPENED = 0, OPENED_FROM_FILE = 1, OPENED_FROM_MEMORY = 2 };
CachedOpen OpenCachedFile(FileCache* cache, const char* name, const char* filename, TextFile* file);

// Drops every kept file, leaving the cache empty; files still being read go
// when they are closed.
void ReleaseFileCache(FileCache* cache);
