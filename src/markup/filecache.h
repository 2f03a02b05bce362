// Files read whole and kept for the run while they stay unchanged: an
// include, a project default file or a template read again costs one status
// call. Owns the kept bytes (tracked memory), bounded, released at exit.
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

// Opens the file for reading as OpenFile(name, filename, "r") does, and
// fails as it does (0). While the kept copy is of the same file with the
// same size and times, the text is read from memory: the file holds the
// copy until CloseFile, even when the cache drops it meanwhile.
enum CachedOpen { CACHE_NOT_OPENED = 0, OPENED_FROM_FILE = 1, OPENED_FROM_MEMORY = 2 };
CachedOpen OpenCachedFile(const char* name, const char* filename, TextFile* file);

// What is kept now: files and bytes.
size_t CachedFileCount();
size_t CachedFileBytes();

// Drops every kept file; files still being read go when they are closed.
void ReleaseFileCache();
