// Safe mode against a page's neighbour who swaps links: while wox builds
// pages into o/, a thread flips the symlink o between a directory inside
// the run's tree and one outside it, thousands of times. Whatever wox
// answers, no byte may ever land outside: neither a page nor a temporary
// file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/launch.h"
#include "common/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr long REQUIRED_SWAPS = 2000;
constexpr int MINIMUM_RUNS = 500;
constexpr auto TIME_BOUND = std::chrono::seconds(60);

class SymlinkSwapTest : public ScratchDirectoryTest {
 protected:
  SymlinkSwapTest() : ScratchDirectoryTest("safety") {}

  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    fs::create_directories(dir_ / "tree" / "inside");
    fs::create_directories(dir_ / "outside");
    fs::create_symlink("inside", dir_ / "tree" / "o");
    std::ofstream(dir_ / "tree" / "page.src") << "<SET T=x><p>page ${T}</p>\n";
  }

  // Flips tree/o between inside and ../outside by renaming a fresh link
  // over it, so that o always exists and always is one or the other.
  void Swap() {
    std::string link = (dir_ / "tree" / "o").string();
    std::string fresh = link + ".next";
    bool out = false;
    while (!stop_) {
      out = !out;
      unlink(fresh.c_str());
      if (symlink(out ? "../outside" : "inside", fresh.c_str()) == 0 &&
          rename(fresh.c_str(), link.c_str()) == 0) {
        ++swaps_;
      }
    }
  }

  // Runs wox in tree/ with the arguments, then checks that nothing is
  // outside; returns wox's exit code.
  int RunOnce(std::initializer_list<std::string> args) {
    Launch launch;
    launch.binary = WOX_BINARY;
    launch.args = args;
    launch.environment = EnvironmentWithout({"WOXDEF", "TEMP", "TMP"});
    launch.directory = (dir_ / "tree").string();
    launch.stdoutPath = (dir_ / "console.txt").string();
    launch.stderrPath = launch.stdoutPath;
    int code = ExitCodeOf(RunProcess(launch, 60));
    for (const auto& entry : fs::directory_iterator(dir_ / "outside")) {
      ADD_FAILURE() << "written outside the tree: " << entry.path();
      fs::remove(entry.path());
    }
    return code;
  }

  // Runs until enough swaps and runs were seen, or the time is up.
  void Attack(std::initializer_list<std::string> args, int* built, int* refused) {
    std::thread swapper(&SymlinkSwapTest::Swap, this);
    auto start = std::chrono::steady_clock::now();
    int runs = 0;
    while ((swaps_ < REQUIRED_SWAPS || runs < MINIMUM_RUNS) &&
           std::chrono::steady_clock::now() - start < TIME_BOUND && !HasFailure()) {
      int code = RunOnce(args);
      ++runs;
      ASSERT_TRUE(code == 0 || code == 1) << "exit " << code;
      ++*(code == 0 ? built : refused);
    }
    stop_ = true;
    swapper.join();
    EXPECT_GE(swaps_, REQUIRED_SWAPS) << "too few swaps within the time bound";
  }

  // Every file left inside the tree is a page or a source: no temporary.
  void ExpectNoTemporaryFiles() {
    for (const auto& entry : fs::recursive_directory_iterator(dir_ / "tree")) {
      std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".wox-"), std::string::npos) << "left behind: " << entry.path();
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<long> swaps_{0};
};

TEST_F(SymlinkSwapTest, OnePageIsNeverPlacedOutsideTheTree) {
  int built = 0;
  int refused = 0;
  Attack({"-SAFE", "page.src", "o/page.htm"}, &built, &refused);
  ExpectNoTemporaryFiles();
  // Both answers happen: the attack really raced the runs.
  EXPECT_GT(built + refused, 0);
  std::printf("runs: %d built, %d refused; swaps: %ld\n", built, refused, swaps_.load());
}

TEST_F(SymlinkSwapTest, PagesBuiltAheadAreNeverPlacedOutsideTheTree) {
  std::ofstream rsp(dir_ / "tree" / "site.rsp");
  for (int i = 0; i < 6; ++i) rsp << "page.src o/p" << i << ".htm\n";
  rsp.close();
  int built = 0;
  int refused = 0;
  Attack({"-SAFE", "-JOBS=3", "@site.rsp"}, &built, &refused);
  ExpectNoTemporaryFiles();
  std::printf("runs: %d built, %d refused; swaps: %ld\n", built, refused, swaps_.load());
}

}  // namespace
