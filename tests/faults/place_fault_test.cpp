// Pages built ahead on a poorer system: a file system without unnamed
// files, a process that may not link a file by its descriptor alone, and
// one with few descriptors to hold pages in. Each parallel build, fresh
// and over the pages it built, gives what one page at a time gives, keeps
// a page's mode and leaves no temporary file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/launch.h"
#include "common/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr int PAGES = 200;

struct PlaceCase {
  const char* name;
  const char* setting;  // NAME=VALUE for the poorer system
  bool refuses;         // the system refuses a call wox then does without
};

void PrintTo(const PlaceCase& place, std::ostream* out) { *out << place.name; }

class PlaceFaultTest : public ScratchDirectoryTest,
                       public ::testing::WithParamInterface<PlaceCase> {
 protected:
  PlaceFaultTest() : ScratchDirectoryTest("placefault") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    std::ofstream list(dir_ / "site.rsp");
    for (int i = 1; i <= PAGES; ++i) {
      std::ofstream(dir_ / ("p" + std::to_string(i) + ".src")) << "<p>page " << i << "</p>\n";
      list << "p" << i << ".src p" << i << ".htm\n";
    }
  }

  // The run's exit code; its console in console.txt.
  int Run(const std::vector<std::string>& args, bool poorer) {
    Launch launch;
    launch.binary = WOX_PLACEFAULT;
    launch.args = args;
    launch.environment = EnvironmentWithout(
        {"WOXDEF", "TEMP", "TMP", "WOX_REFUSE_TMPFILE", "WOX_REFUSE_EMPTY_PATH", "WOX_DESCRIPTORS"},
        {"WOX_REFUSALS=" + (dir_ / "refusals.txt").string()});
    if (poorer) launch.environment.push_back(GetParam().setting);
    launch.directory = dir_.string();
    launch.stdoutPath = (dir_ / "console.txt").string();
    launch.stderrPath = launch.stdoutPath;
    return ExitCodeOf(RunProcess(launch, 120));
  }

  void ExpectEveryPageAndNoTemporaryFile() {
    for (int i = 1; i <= PAGES; ++i) {
      std::string page = (dir_ / ("p" + std::to_string(i) + ".htm")).string();
      ASSERT_EQ(ReadTextFile(page), "<p>page " + std::to_string(i) + "</p>\r\n") << page;
    }
    for (const auto& entry : fs::directory_iterator(dir_)) {
      EXPECT_EQ(entry.path().filename().string().find(".wox-"), std::string::npos)
          << "left behind: " << entry.path();
    }
  }
};

TEST_P(PlaceFaultTest, ParallelBuildsPlaceEveryPage) {
  ASSERT_EQ(Run({"-JOBS=1", "@site.rsp"}, false), 0);
  std::string sequential = ReadTextFile((dir_ / "console.txt").string());
  fs::remove(dir_ / "refusals.txt");
  for (int i = 1; i <= PAGES; ++i) fs::remove(dir_ / ("p" + std::to_string(i) + ".htm"));

  EXPECT_EQ(Run({"-JOBS=4", "@site.rsp"}, true), 0);
  EXPECT_EQ(ReadTextFile((dir_ / "console.txt").string()), sequential);
  ExpectEveryPageAndNoTemporaryFile();

  // Again over the pages built: each is replaced, keeping its mode.
  fs::permissions(dir_ / "p7.htm", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(Run({"-JOBS=4", "-NODEPEND", "@site.rsp"}, true), 0);
  ExpectEveryPageAndNoTemporaryFile();
  struct stat info;
  ASSERT_EQ(stat((dir_ / "p7.htm").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_EQ(fs::exists(dir_ / "refusals.txt"), GetParam().refuses);
}

INSTANTIATE_TEST_SUITE_P(
    Systems, PlaceFaultTest,
    ::testing::Values(PlaceCase{"NoUnnamedFiles", "WOX_REFUSE_TMPFILE=1", true},
                      PlaceCase{"NoLinkByDescriptor", "WOX_REFUSE_EMPTY_PATH=1", true},
                      PlaceCase{"FewDescriptors", "WOX_DESCRIPTORS=48", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
