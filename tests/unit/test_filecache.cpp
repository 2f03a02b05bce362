// The file cache: a kept file is used only while it is the same file with
// the same size and times; a changed, replaced or deleted file is read or
// fails as usual; the cache holds no more than its bounds and frees what it
// drops once nothing reads it.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "common/scratch.h"
#include "markup/filecache.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "support/suballoc.h"

namespace {

namespace fs = std::filesystem;

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets the file's modification time, in whole seconds.
void SetModified(const char* path, time_t seconds) {
  struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, path, times, 0), 0);
}

uint32_t ReservedBytes() { return GetReservedPool()->totalCapacity; }

// The text read through the cache, or "(unable)".
std::string ReadCached(FileCache* cache, const char* name, bool* fromMemory = nullptr) {
  TextFile file;
  CachedOpen opened = OpenCachedFile(cache, name, name, &file);
  if (opened == CACHE_NOT_OPENED) return "(unable)";
  if (fromMemory != nullptr) *fromMemory = opened == OPENED_FROM_MEMORY;
  std::string text;
  char c;
  while (GetFileChar(&file, &c)) text += c;
  CloseFile(&file);
  return text;
}

class FileCacheTest : public ScratchDirectoryTest {
 protected:
  static void SetUpTestSuite() {
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
  FileCacheTest() : ScratchDirectoryTest("filecache") {}
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    held_ = ReservedBytes();
    InitializeFileCache(&cache_);
  }
  void TearDown() override {
    ReleaseFileCache(&cache_);
    EXPECT_EQ(cache_.keptFiles, 0u);
    EXPECT_EQ(cache_.keptBytes, 0u);
    EXPECT_EQ(ReservedBytes(), held_) << "memory left held";
    ScratchDirectoryTest::TearDown();
  }
  std::string Read(const char* name, bool* fromMemory = nullptr) {
    return ReadCached(&cache_, name, fromMemory);
  }
  uint32_t held_ = 0;
  FileCache cache_;
};

TEST_F(FileCacheTest, AnUnchangedFileIsReadFromMemoryAsFromTheFile) {
  WriteBytes("a.inc", "one\r\ntwo\n\x1Ahidden");
  bool fromMemory = false;
  EXPECT_EQ(Read("a.inc", &fromMemory), "one\ntwo\n");
  EXPECT_TRUE(fromMemory);
  EXPECT_EQ(cache_.keptFiles, 1u);
  EXPECT_EQ(Read("a.inc"), "one\ntwo\n");
  EXPECT_EQ(cache_.keptFiles, 1u);
  // Another name of the same file finds the same copy.
  fs::create_directory("sub");
  EXPECT_EQ(Read("sub/../a.inc"), "one\ntwo\n");
  EXPECT_EQ(cache_.keptFiles, 1u);
}

TEST_F(FileCacheTest, AChangedReplacedOrDeletedFileIsNotReadFromTheCopy) {
  struct Case {
    const char* change;
    void (*apply)();
    std::string seen;
  };
  const Case cases[] = {
      {"new size", [] { WriteBytes("a.inc", "longer text"); }, "longer text"},
      {"same size, new time",
       [] {
         WriteBytes("a.inc", "OLD");
         SetModified("a.inc", 1500000000);
       },
       "OLD"},
      // The status change time still tells a rewrite whose modification
      // time was put back.
      {"same size and modification time",
       [] {
         WriteBytes("a.inc", "odd");
         SetModified("a.inc", 1400000000);
       },
       "odd"},
      {"replaced by another file",
       [] {
         WriteBytes("b.inc", "new");
         fs::rename("b.inc", "a.inc");
       },
       "new"},
      {"deleted", [] { fs::remove("a.inc"); }, "(unable)"},
  };
  for (const Case& c : cases) {
    WriteBytes("a.inc", "old");
    SetModified("a.inc", 1400000000);
    ASSERT_EQ(Read("a.inc"), "old") << c.change;
    c.apply();
    EXPECT_EQ(Read("a.inc"), c.seen) << c.change;
    ReleaseFileCache(&cache_);
  }
}

TEST_F(FileCacheTest, KeepsFilesUpToItsBoundsAndDropsTheOneUsedLongestAgo) {
  // A file above the largest size is read as usual and not kept.
  WriteBytes("big.inc", std::string(FILE_CACHE_LARGEST_FILE + 1, 'b'));
  bool fromMemory = true;
  EXPECT_EQ(Read("big.inc", &fromMemory).size(), FILE_CACHE_LARGEST_FILE + 1);
  EXPECT_FALSE(fromMemory);
  EXPECT_EQ(cache_.keptFiles, 0u);
  // One file more than fit, each a byte shorter than the one before, so
  // that the bytes kept tell which file went.
  constexpr size_t FILES = FILE_CACHE_TOTAL / FILE_CACHE_LARGEST_FILE;
  size_t allBytes = 0;
  for (size_t i = 0; i <= FILES; ++i) {
    std::string name = "f" + std::to_string(i) + ".inc";
    size_t size = FILE_CACHE_LARGEST_FILE - i;
    WriteBytes(name, std::string(size, 'x'));
    allBytes += size;
    EXPECT_EQ(Read(name.c_str()).size(), size);
    // The first file is used again before the last one comes.
    if (i + 1 == FILES) {
      EXPECT_EQ(Read("f0.inc").size(), FILE_CACHE_LARGEST_FILE);
    }
  }
  // The last one made room by dropping f1, the one used longest ago.
  EXPECT_EQ(cache_.keptFiles, FILES);
  EXPECT_EQ(cache_.keptBytes, allBytes - (FILE_CACHE_LARGEST_FILE - 1));
}

// A copy dropped from the cache while a file reads it stays until that file
// is closed (the sanitizers would see a read of freed memory).
TEST_F(FileCacheTest, ACopyDroppedWhileReadStaysUntilClosed) {
  WriteBytes("a.inc", "first text");
  TextFile file;
  ASSERT_EQ(OpenCachedFile(&cache_, "a.inc", "a.inc", &file), OPENED_FROM_MEMORY);
  WriteBytes("a.inc", "second, longer text");
  EXPECT_EQ(Read("a.inc"), "second, longer text");
  ReleaseFileCache(&cache_);
  std::string text;
  char c;
  while (GetFileChar(&file, &c)) text += c;
  EXPECT_EQ(text, "first text");
  CloseFile(&file);
}

// A file read from memory is known as the file it was read from.
TEST_F(FileCacheTest, AFileReadFromMemoryIsKnownAsItsFile) {
  WriteBytes("a.inc", "text");
  ASSERT_EQ(Read("a.inc"), "text");
  TextFile file;
  ASSERT_EQ(OpenCachedFile(&cache_, "a.inc", "a.inc", &file), OPENED_FROM_MEMORY);
  char resolved[4096];
  EXPECT_EQ(HostResolveOpenedPath(file.stream, "a.inc", resolved, sizeof resolved), 1);
  EXPECT_EQ(std::string(resolved), fs::canonical("a.inc").string());
  WriteBytes("b.inc", "text");
  EXPECT_EQ(HostResolveOpenedPath(file.stream, "b.inc", resolved, sizeof resolved), 0);
  CloseFile(&file);
}

}  // namespace
