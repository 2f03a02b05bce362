// Pages whose text cannot be brought to the disk: when the sync before the
// rename fails, the page must not take the old one's place and the job
// fails as for any write error (the old page stays, marked as failed in
// the build log, so the next run builds it again), one page at a time and
// in parallel runs, where pages built ahead are synced in groups.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/launch.h"
#include "common/scratch.h"

namespace fs = std::filesystem;

namespace {

struct SyncCase {
  const char* name;
  std::vector<std::string> args;
  const char* builtB;  // b.htm after the mended run
};

void PrintTo(const SyncCase& sync, std::ostream* out) { *out << sync.name; }

class SyncFaultTest : public ScratchDirectoryTest, public ::testing::WithParamInterface<SyncCase> {
 protected:
  SyncFaultTest() : ScratchDirectoryTest("syncfault") {}

  // args with -SYNC first when sync is asked for.
  int Run(const std::vector<std::string>& args, bool failSync, bool sync = true) {
    Launch launch;
    launch.binary = WOX_SYNCFAIL;
    if (sync) launch.args.push_back("-SYNC");
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    launch.environment = EnvironmentWithout({"WOXDEF", "TEMP", "TMP", "WOX_FAIL_SYNC"});
    if (failSync) launch.environment.push_back("WOX_FAIL_SYNC=1");
    launch.directory = dir_.string();
    launch.stdoutPath = (dir_ / "console.txt").string();
    launch.stderrPath = launch.stdoutPath;
    return ExitCodeOf(RunProcess(launch, 60));
  }
};

TEST_P(SyncFaultTest, AFailedSyncPlacesNothing) {
  for (const char* page : {"a", "b"}) {
    std::ofstream(dir_ / (std::string(page) + ".src")) << "<p>new " << page << "</p>\n";
    std::ofstream(dir_ / (std::string(page) + ".htm")) << "old " << page << "\n";
  }
  std::ofstream(dir_ / "site.rsp") << "a.src a.htm\nb.src b.htm\n";
  EXPECT_EQ(Run(GetParam().args, true), 1);
  std::string console = ReadTextFile((dir_ / "console.txt").string());
  EXPECT_NE(console.find("wox: unable to write file \"a.htm\": Input/output error\n"),
            std::string::npos)
      << console;
  EXPECT_EQ(ReadTextFile((dir_ / "a.htm").string()), "old a\n")
      << "a page whose sync failed was placed, or the last good one lost";
  for (const auto& entry : fs::directory_iterator(dir_)) {
    EXPECT_EQ(entry.path().filename().string().find(".wox-"), std::string::npos)
        << "left behind: " << entry.path();
  }
  // The disk mended, the same run builds every page.
  EXPECT_EQ(Run(GetParam().args, false), 0);
  EXPECT_EQ(ReadTextFile((dir_ / "a.htm").string()), "<p>new a</p>\r\n");
  EXPECT_EQ(ReadTextFile((dir_ / "b.htm").string()), GetParam().builtB);
}

// Without -SYNC no page waits for the disk: a disk whose syncs fail does
// not stop the run, and every page is built.
TEST_P(SyncFaultTest, WithoutSyncNothingIsSynced) {
  for (const char* page : {"a", "b"}) {
    std::ofstream(dir_ / (std::string(page) + ".src")) << "<p>new " << page << "</p>\n";
    std::ofstream(dir_ / (std::string(page) + ".htm")) << "old " << page << "\n";
  }
  std::ofstream(dir_ / "site.rsp") << "a.src a.htm\nb.src b.htm\n";
  EXPECT_EQ(Run(GetParam().args, true, false), 0) << ReadTextFile((dir_ / "console.txt").string());
  EXPECT_EQ(ReadTextFile((dir_ / "a.htm").string()), "<p>new a</p>\r\n");
  EXPECT_EQ(ReadTextFile((dir_ / "b.htm").string()), GetParam().builtB);
}

INSTANTIATE_TEST_SUITE_P(
    Runs, SyncFaultTest,
    ::testing::Values(
        SyncCase{"OnePage", {"-NODEPEND", "a.src", "a.htm"}, "old b\n"},
        SyncCase{"Sequential", {"-NODEPEND", "-JOBS=1", "@site.rsp"}, "<p>new b</p>\r\n"},
        SyncCase{"Parallel", {"-NODEPEND", "-JOBS=2", "@site.rsp"}, "<p>new b</p>\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
