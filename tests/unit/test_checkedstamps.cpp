// The stamps a run's checks keep: looked at once while the process changes
// no file, heard of by the observer at every look, looked at again after
// the process changed a file.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "driver/checkedstamps.h"
#include "platform/access.h"
#include "platform/host.h"
#include "support/suballoc.h"

namespace fs = std::filesystem;

namespace {

struct Heard {
  std::vector<std::string> paths;
  std::vector<bool> found;
  std::vector<uint64_t> sizes;
};

void Note(const HostAccess* access, void* data) {
  auto* heard = static_cast<Heard*>(data);
  heard->paths.push_back(access->path != nullptr ? access->path : "");
  heard->found.push_back(access->found);
  heard->sizes.push_back(access->found ? access->stamp.size : 0);
}

class CheckedStampsTest : public ScratchDirectoryTest {
 protected:
  static void SetUpTestSuite() {
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
  CheckedStampsTest() : ScratchDirectoryTest("checkedstamps") {}
  static void Write(const char* name, const std::string& text) {
    std::ofstream(name, std::ios::binary) << text;
  }
};

TEST_F(CheckedStampsTest, KeptUntilTheProcessChangesAFileAndHeardAtEveryLook) {
  Write("part.inc", "four");
  const std::string part = (dir_ / "part.inc").string();
  const std::string gone = (dir_ / "gone.inc").string();
  Heard heard;
  HostAccessObserver observer = {Note, &heard, false};
  const HostAccessObserver* before = HostObserveAccesses(&observer);
  CheckedStamps stamps;
  OpenCheckedStamps(&stamps);
  HostFileStamp stamp = {};
  ASSERT_EQ(CheckedStampOf(&stamps, part.c_str(), &stamp), 1);
  EXPECT_EQ(stamp.size, 4u);
  EXPECT_EQ(CheckedStampOf(&stamps, gone.c_str(), &stamp), 0);

  // Changed by someone else: the kept stamp stands, as a look just before
  // the change would have found it.
  Write("part.inc", "eight...");
  Write("gone.inc", "here");
  ASSERT_EQ(CheckedStampOf(&stamps, part.c_str(), &stamp), 1);
  EXPECT_EQ(stamp.size, 4u);
  EXPECT_EQ(CheckedStampOf(&stamps, gone.c_str(), &stamp), 0);

  // Once this process changed a file, every name is looked at again.
  HostNoteFileChange();
  ASSERT_EQ(CheckedStampOf(&stamps, part.c_str(), &stamp), 1);
  EXPECT_EQ(stamp.size, 8u);
  EXPECT_EQ(CheckedStampOf(&stamps, gone.c_str(), &stamp), 1);

  HostObserveAccesses(before);
  CloseCheckedStamps(&stamps);
  EXPECT_EQ(heard.paths, (std::vector<std::string>{part, gone, part, gone, part, gone}));
  EXPECT_EQ(heard.found, (std::vector<bool>{true, false, true, false, true, true}));
  EXPECT_EQ(heard.sizes, (std::vector<uint64_t>{4, 0, 4, 0, 8, 4}));
}

TEST_F(CheckedStampsTest, ManyNamesGrowTheTableAndKeepEachOwnStamp) {
  CheckedStamps stamps;
  OpenCheckedStamps(&stamps);
  constexpr int NAMES = 3000;
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = 0; i < NAMES; ++i) {
      std::string name = (dir_ / ("f" + std::to_string(i))).string();
      if (pass == 0 && i % 3 == 0) Write(name.c_str(), std::string(static_cast<size_t>(i), 'x'));
      HostFileStamp stamp = {};
      int found = CheckedStampOf(&stamps, name.c_str(), &stamp);
      ASSERT_EQ(found, i % 3 == 0 ? 1 : 0) << name;
      if (found) {
        EXPECT_EQ(stamp.size, static_cast<uint64_t>(i)) << name;
      }
    }
  }
  EXPECT_EQ(stamps.used, static_cast<uint32_t>(NAMES));
  CloseCheckedStamps(&stamps);
}

}  // namespace
