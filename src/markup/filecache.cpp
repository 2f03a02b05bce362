// The file cache: a file is found from one status call, and used only while
// its size and both times are those it was read under; else it is read
// again.

#include "markup/filecache.h"

#include "markup/textfile.h"
#include "support/suballoc.h"

struct CachedFile {
  CachedFile* newer;
  CachedFile* older;
  CachedFile* sameBucket;  // the next kept file of its hash bucket
  HostFileStamp stamp;
  size_t length;
  unsigned readers;  // open text files over the bytes
  bool listed;       // still in the cache: else it goes with its last reader
};

static const char* BytesOf(const CachedFile* entry) {
  return reinterpret_cast<const char*>(entry + 1);
}

static void Unlink(FileCache* cache, CachedFile* entry) {
  if (entry->newer) {
    entry->newer->older = entry->older;
  } else {
    cache->newest = entry->older;
  }
  if (entry->older) {
    entry->older->newer = entry->newer;
  } else {
    cache->oldest = entry->newer;
  }
  entry->newer = entry->older = nullptr;
}

static void PutFirst(FileCache* cache, CachedFile* entry) {
  entry->older = cache->newest;
  entry->newer = nullptr;
  if (cache->newest) cache->newest->newer = entry;
  cache->newest = entry;
  if (!cache->oldest) cache->oldest = entry;
}

static CachedFile** BucketIn(CachedFile** buckets, size_t count, const HostFileStamp& stamp) {
  uint64_t key = stamp.inode * 0x9e3779b97f4a7c15ULL ^ stamp.device;
  return &buckets[(key >> 20) & (count - 1)];
}

static CachedFile** BucketOf(FileCache* cache, const HostFileStamp& stamp) {
  return BucketIn(cache->buckets, cache->bucketCount, stamp);
}

// Room in the table for one more file: it grows fourfold once it holds as
// many files as buckets. False when it has none and memory ran out.
static bool MakeBucketRoom(FileCache* cache) {
  if (cache->bucketCount >= FILE_CACHE_BUCKETS || cache->keptFiles < cache->bucketCount) {
    return true;
  }
  size_t count = cache->bucketCount != 0 ? cache->bucketCount * 4 : FILE_CACHE_FIRST_BUCKETS;
  auto* buckets = static_cast<CachedFile**>(AllocMemory(count * sizeof(CachedFile*), "filecache"));
  if (buckets == nullptr) return cache->buckets != nullptr;
  for (size_t i = 0; i < count; ++i) buckets[i] = nullptr;
  for (CachedFile* entry = cache->newest; entry != nullptr; entry = entry->older) {
    CachedFile** bucket = BucketIn(buckets, count, entry->stamp);
    entry->sameBucket = *bucket;
    *bucket = entry;
  }
  FreeMemory(cache->buckets, "filecache");
  cache->buckets = buckets;
  cache->bucketCount = count;
  return true;
}

static void Unbucket(FileCache* cache, CachedFile* entry) {
  CachedFile** link = BucketOf(cache, entry->stamp);
  while (*link != entry) link = &(*link)->sameBucket;
  *link = entry->sameBucket;
}

// Takes the entry out of the cache; it is freed now or by its last reader.
static void Drop(FileCache* cache, CachedFile* entry) {
  Unbucket(cache, entry);
  Unlink(cache, entry);
  entry->listed = false;
  --cache->keptFiles;
  cache->keptBytes -= entry->length;
  if (entry->readers == 0) FreeMemory(entry, "filecache");
}

static CachedFile* Find(FileCache* cache, const HostFileStamp& stamp) {
  if (cache->buckets == nullptr) return nullptr;
  for (CachedFile* entry = *BucketOf(cache, stamp); entry != nullptr; entry = entry->sameBucket) {
    if (entry->stamp.device == stamp.device && entry->stamp.inode == stamp.inode) return entry;
  }
  return nullptr;
}

// Reads the whole file; none when it cannot be read whole or changed size
// meanwhile (it is then opened as usual).
static CachedFile* ReadWhole(const char* filename) {
  HostStream* stream = HostOpen(filename, "rb");
  if (!stream) return nullptr;
  HostFileStamp stamp;
  CachedFile* entry = nullptr;
  if (HostStreamStamp(stream, &stamp) && stamp.size <= FILE_CACHE_LARGEST_FILE) {
    auto length = static_cast<size_t>(stamp.size);
    entry = static_cast<CachedFile*>(AllocMemory(sizeof(CachedFile) + length + 1, "filecache"));
  }
  if (entry) {
    entry->stamp = stamp;
    entry->length = static_cast<size_t>(stamp.size);
    entry->readers = 0;
    entry->listed = false;
    entry->newer = entry->older = nullptr;
    // One byte more than the size shows a file that grew while read.
    size_t read = HostRead(stream, entry + 1, entry->length + 1);
    if (read != entry->length) {
      FreeMemory(entry, "filecache");
      entry = nullptr;
    }
  }
  HostClose(stream);
  return entry;
}

// Without room in the table the file is not kept: it goes with its reader.
static void Keep(FileCache* cache, CachedFile* entry) {
  while (cache->oldest && cache->keptBytes + entry->length > FILE_CACHE_TOTAL) {
    Drop(cache, cache->oldest);
  }
  if (!MakeBucketRoom(cache)) return;
  PutFirst(cache, entry);
  CachedFile** bucket = BucketOf(cache, entry->stamp);
  entry->sameBucket = *bucket;
  *bucket = entry;
  entry->listed = true;
  ++cache->keptFiles;
  cache->keptBytes += entry->length;
}

// The kept copy of the file the stamp describes, read now if it has none or
// a stale one; none when it is not to be kept.
static CachedFile* Current(FileCache* cache, const char* filename, const HostFileStamp& stamp) {
  CachedFile* entry = Find(cache, stamp);
  if (entry && HostIsSameStamp(entry->stamp, stamp)) {
    Unlink(cache, entry);
    PutFirst(cache, entry);
    return entry;
  }
  if (entry) Drop(cache, entry);
  entry = ReadWhole(filename);
  // The file read must be the one looked at: else it changed in between.
  if (entry && !HostIsSameStamp(entry->stamp, stamp)) {
    FreeMemory(entry, "filecache");
    return nullptr;
  }
  if (entry) Keep(cache, entry);
  return entry;
}

// A reader's reference given back when its file is closed.
static void ReleaseReader(void* owner) {
  auto* entry = static_cast<CachedFile*>(owner);
  --entry->readers;
  if (entry->readers == 0 && !entry->listed) FreeMemory(entry, "filecache");
}

void InitializeFileCache(FileCache* cache) {
  cache->newest = cache->oldest = nullptr;
  cache->buckets = nullptr;
  cache->bucketCount = 0;
  cache->keptFiles = 0;
  cache->keptBytes = 0;
}

CachedOpen OpenCachedFile(FileCache* cache, const char* name, const char* filename,
                          TextFile* file) {
  HostFileStamp stamp;
  CachedFile* entry = nullptr;
  if (HostFileStampOf(filename, &stamp) && stamp.regular && stamp.size <= FILE_CACHE_LARGEST_FILE) {
    entry = Current(cache, filename, stamp);
  }
  if (!entry) return OpenFile(name, filename, "r", file) ? OPENED_FROM_FILE : CACHE_NOT_OPENED;
  if (!OpenMemoryFile(name, filename, BytesOf(entry), entry->length, file, ReleaseReader, entry)) {
    return CACHE_NOT_OPENED;
  }
  ++entry->readers;
  HostIdentifyMemory(file->stream, entry->stamp.device, entry->stamp.inode);
  return OPENED_FROM_MEMORY;
}

void ReleaseFileCache(FileCache* cache) {
  while (cache->newest) Drop(cache, cache->newest);
  FreeMemory(cache->buckets, "filecache");
  cache->buckets = nullptr;
  cache->bucketCount = 0;
}
