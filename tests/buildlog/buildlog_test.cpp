// What makes a page out of date once its build is in the log: every file
// it read at the stamps it had, every name it found missing, the page it
// placed, its source and the settings that shape it. Each case builds,
// changes one thing, and checks whether the next run builds the page again
// and what the page then holds.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launch.h"
#include "common/scratch.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* UP_TO_DATE = "wox: File \"page.htm\" is completely up to date.\n";
constexpr const char* CREATED = "wox: final output file \"page.htm\" successfully created\n";

struct WoxRun {
  int exit = -1;
  std::string out;
};

class BuildLogTest : public ScratchDirectoryTest {
 protected:
  BuildLogTest() : ScratchDirectoryTest("buildlog") {}

  static void Write(const fs::path& name, const std::string& text) {
    if (name.has_parent_path()) fs::create_directories(name.parent_path());
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& name) { return ReadTextFile(name.string()); }

  Launch WoxLaunch(const std::vector<std::string>& args) const {
    Launch launch;
    launch.binary = WOX_BINARY;
    launch.args = args;
    launch.environment = EnvironmentWithout({"WOXDEF", "TEMP", "TMP"});
    launch.directory = dir_.string();
    launch.stdoutPath = (dir_ / ".console").string();
    launch.stderrPath = launch.stdoutPath;
    return launch;
  }

  WoxRun Wox(std::vector<std::string> args = {"page.src", "page.htm"}) const {
    WoxRun run;
    run.exit = ExitCodeOf(RunProcess(WoxLaunch(args), 120));
    run.out = Read(dir_ / ".console");
    return run;
  }

  // Built at the first run, taken from the log at the second.
  void BuildTwice() {
    WoxRun first = Wox();
    ASSERT_EQ(first.exit, 0) << first.out;
    ASSERT_NE(first.out.find(CREATED), std::string::npos) << first.out;
    WoxRun second = Wox();
    ASSERT_EQ(second.exit, 0) << second.out;
    ASSERT_NE(second.out.find(UP_TO_DATE), std::string::npos) << second.out;
  }
};

bool Built(const WoxRun& run) { return run.out.find(CREATED) != std::string::npos; }

// Sets a file's modification time to another file's, to the nanosecond.
void CopyModificationTime(const fs::path& from, const fs::path& to) {
  struct stat info;
  ASSERT_EQ(stat(from.c_str(), &info), 0);
  struct timespec times[2] = {{0, UTIME_OMIT}, info.st_mtim};
  ASSERT_EQ(utimensat(AT_FDCWD, to.c_str(), times, 0), 0);
}

// Pages the scan cannot follow (through a macro, along the search path) are
// left alone once logged, and built again when what they read changes: a
// file's bytes, a file put earlier on the search path.
TEST_F(BuildLogTest, NamesTheScanCannotFollowAreFollowedAsTheBuildResolvedThem) {
  Write("images/logo.gif", std::string("GIF89a\x10\x00\x08\x00\x80\x00\x00", 13));
  Write("inc/menu.inc", "menu from inc\n");
  Write("page.src",
        "<SET ROOT=\"\"><IMG SRC=\"${ROOT}images/logo.gif\">\n"
        "<FILE SEARCH=\"inc\"><FILE INCLUDE=menu.inc>\n");
  BuildTwice();
  EXPECT_NE(Read("page.htm").find("WIDTH=\"16\" HEIGHT=\"8\""), std::string::npos);

  Write("images/logo.gif", std::string("GIF89a\x20\x00\x08\x00\x80\x00\x00", 13));
  WoxRun resized = Wox();
  EXPECT_TRUE(Built(resized)) << resized.out;
  EXPECT_NE(Read("page.htm").find("WIDTH=\"32\" HEIGHT=\"8\""), std::string::npos);
  EXPECT_FALSE(Built(Wox()));

  Write("menu.inc", "menu from here\n");
  WoxRun shadowed = Wox();
  EXPECT_TRUE(Built(shadowed)) << shadowed.out;
  EXPECT_NE(Read("page.htm").find("menu from here"), std::string::npos);
}

// Edits the old whole-second (or equal-time) check could not see: the same
// size, and the modification time put back to the very nanosecond.
TEST_F(BuildLogTest, AnEditThatKeepsSizeAndTimeIsSeen) {
  Write("menu.inc", "old\n");
  Write("page.src", "<FILE INCLUDE=menu.inc>\n");
  BuildTwice();
  Write("menu.inc", "new\n");
  CopyModificationTime("page.htm", "menu.inc");
  WoxRun run = Wox();
  EXPECT_TRUE(Built(run)) << run.out;
  EXPECT_EQ(Read("page.htm"), "new\r\n");
}

// A file changed after the page read it, while the page was still being
// built, leaves a page of the old text: the next run builds it again.
TEST_F(BuildLogTest, AFileChangedDuringThePagesBuildMakesItOutOfDate) {
  Write("menu.inc", "old\n");
  Write("page.src", "<FILE INCLUDE=menu.inc><FILE EXECUTE=\"echo new >menu.inc\" REDIRECT>\n");
  WoxRun first = Wox();
  ASSERT_TRUE(Built(first)) << first.out;
  EXPECT_EQ(Read("page.htm").substr(0, 5), "old\r\n");
  Write("page.src", "<FILE INCLUDE=menu.inc>\n");
  CopyModificationTime("page.htm", "page.src");
  WoxRun second = Wox();
  EXPECT_TRUE(Built(second)) << second.out;
  EXPECT_EQ(Read("page.htm"), "new\r\n");
}

// A page that fails keeps the last good one, untouched, and is built again
// by every run until it succeeds, whatever the times say; a failing command
// is never masked as up to date.
TEST_F(BuildLogTest, AFailedPageKeepsTheLastGoodOneAndIsBuiltAgain) {
  Write("page.src", "<SET NAME=x><P><USE NAME></P>\n");
  BuildTwice();
  std::string good = Read("page.htm");
  Write("page.src", "<SET NAME=x><P><USE NAMEE></P>\n");
  WoxRun failed = Wox();
  EXPECT_EQ(failed.exit, 1) << failed.out;
  EXPECT_EQ(Read("page.htm"), good);
  Write("page.src", "<SET NAME=y><P><USE NAME></P>\n");
  CopyModificationTime("page.htm", "page.src");
  fs::last_write_time("page.src", fs::last_write_time("page.htm") - std::chrono::hours(1));
  WoxRun mended = Wox();
  EXPECT_TRUE(Built(mended)) << mended.out;
  EXPECT_EQ(Read("page.htm"), "<P>y</P>\r\n");

  Write("page.src", "<FILE EXECUTE=\"false\">\n");
  for (int run = 0; run < 2; ++run) {
    WoxRun command = Wox();
    EXPECT_EQ(command.exit, 1) << command.out;
    EXPECT_EQ(command.out.find(UP_TO_DATE), std::string::npos) << command.out;
    EXPECT_EQ(Read("page.htm"), "<P>y</P>\r\n");
  }
}

// What changes the page is a reason to build it; what changes only what is
// shown is not. A page changed or removed by hand is built again.
TEST_F(BuildLogTest, SettingsAndThePageItself) {
  Write("page.src", "<P>\n  text\n</P>\n");
  BuildTwice();
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void()> change;
    bool built;
  };
  const std::vector<std::string> plain = {"page.src", "page.htm"};
  const Case cases[] = {
      {"quiet", {"-QUIET", "page.src", "page.htm"}, [] {}, false},
      {"GNU messages", {"-MSGFORMAT=GNU", "page.src", "page.htm"}, [] {}, false},
      {"condensed", {"-CONDENSE", "page.src", "page.htm"}, [] {}, true},
      {"condensed again", {"-CONDENSE", "page.src", "page.htm"}, [] {}, false},
      {"plain", plain, [] {}, true},
      {"page edited", plain, [] { Write("page.htm", "edited by hand\n"); }, true},
      {"page removed", plain, [] { fs::remove("page.htm"); }, true},
      {"another source", {"other.src", "page.htm"}, [] { Write("other.src", "other\n"); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    WoxRun run = Wox(c.args);
    EXPECT_EQ(run.exit, 0) << run.out;
    EXPECT_EQ(Built(run), c.built) << run.out;
  }
}

// A log that is missing, cut short or of another kind is never trusted
// blindly: what it lacks is decided by the times, as with no log.
TEST_F(BuildLogTest, ALogMissingCutShortOrForeignFallsBackToTheTimes) {
  Write("inc/menu.inc", "menu\n");
  // Each page puts the search path back: what a page leaves is where the
  // next one starts, and a page skipped leaves nothing.
  for (const char* page : {"a", "b"}) {
    Write(std::string(page) + ".src",
          "<FILE SEARCH=\"inc\"><FILE INCLUDE=menu.inc><FILE SEARCH>\n");
  }
  Write("site.rsp", "a.src a.htm\nb.src b.htm\n");
  auto built = [](const WoxRun& run, const char* page) {
    return run.out.find("wox: final output file \"" + std::string(page) +
                        ".htm\" successfully created") != std::string::npos;
  };
  struct Case {
    const char* name;
    std::function<void()> damage;
    bool aBuilt;  // b is always: its record is the one damaged
  };
  const Case cases[] = {
      {"cut short", [] { fs::resize_file(".wox_log", fs::file_size(".wox_log") - 10); }, false},
      {"another version",
       [] {
         std::string log = Read(".wox_log");
         Write(".wox_log", "# wox build log 0" + log.substr(log.find('\n')));
       },
       true},
      {"garbage", [] { Write(".wox_log", std::string(5000, '\n') + "page zz\nend\n"); }, true},
      {"missing", [] { fs::remove(".wox_log"); }, true},
      {"b forgotten",
       [] {
         std::ofstream(".wox_log", std::ios::app)
             << "forget " << (fs::current_path() / "b.htm").string() << "\n";
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WoxRun fresh = Wox({"-NODEPEND", "-JOBS=1", "@site.rsp"});
    ASSERT_EQ(fresh.exit, 0) << fresh.out;
    c.damage();
    WoxRun run = Wox({"-JOBS=1", "@site.rsp"});
    EXPECT_EQ(run.exit, 0) << run.out;
    // The scan cannot follow the search path: without a record, built.
    EXPECT_EQ(built(run, "a"), c.aBuilt) << run.out;
    EXPECT_TRUE(built(run, "b")) << run.out;
    EXPECT_EQ(Read(".wox_log").rfind("# wox build log 1\n", 0), 0u);
    WoxRun again = Wox({"-JOBS=1", "@site.rsp"});
    EXPECT_FALSE(built(again, "a") || built(again, "b")) << again.out;
  }
}

// An include replaced while a site is being built: whatever pages read the
// old text, one after another or ahead of their turn, the next run builds
// them again, and then every page holds the new text.
TEST_F(BuildLogTest, AnIncludeReplacedDuringABuildLeavesNoPageStale) {
  constexpr int PAGES = 3000;
  std::string lines;
  for (int i = 0; i < PAGES; ++i) {
    std::string name = "p" + std::to_string(i);
    Write(name + ".src", "<FILE INCLUDE=part.inc>\n" + std::string(2000, 'x') + "\n");
    lines += name + ".src " + name + ".htm\n";
  }
  Write("site.rsp", lines);
  for (const char* jobs : {"-JOBS=1", "-JOBS"}) {
    SCOPED_TRACE(jobs);
    Write("part.inc", "old text\n");
    for (int i = 0; i < PAGES; ++i) fs::remove("p" + std::to_string(i) + ".htm");
    pid_t child = StartProcess(WoxLaunch({"-QUIET", jobs, "@site.rsp"}));
    ASSERT_GT(child, 0);
    // Replaced once about a third of the pages stand, by a rename as
    // editors save.
    auto start = std::chrono::steady_clock::now();
    while (!fs::exists("p" + std::to_string(PAGES / 3) + ".htm") &&
           std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    Write("part.new", "new text\n");
    fs::rename("part.new", "part.inc");
    EXPECT_EQ(ExitCodeOf(WaitProcess(child, 120)), 0);
    WoxRun next = Wox({"-QUIET", jobs, "@site.rsp"});
    ASSERT_EQ(next.exit, 0) << next.out;
    int stale = 0;
    for (int i = 0; i < PAGES; ++i) {
      if (Read("p" + std::to_string(i) + ".htm").rfind("new text", 0) != 0) ++stale;
    }
    EXPECT_EQ(stale, 0);
  }
}

// A page that reads another page's output is checked after that page was
// built again in the same run: it is built again too, though an earlier
// check of the run looked at that output before it was replaced.
TEST_F(BuildLogTest, APageReadingAPageBuiltEarlierInTheRunIsBuiltAgain) {
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    std::string name = "p" + std::to_string(i);
    Write(name + ".src", "<FILE INCLUDE=part.inc>\n");
    lines += name + ".src " + name + ".htm\n";
    if (i == 20) lines += "early.src early.htm\nfirst.src first.htm\nsecond.src second.htm\n";
  }
  Write("part.inc", "shared\n");
  Write("first.src", "<FILE INCLUDE=part.inc>one\n");
  // Checked before first.htm is built again, so its look at first.htm
  // comes first in the run.
  Write("early.src", "<FILE INCLUDE=first.htm>\n");
  Write("second.src", "<FILE INCLUDE=first.htm>\n");
  Write("site.rsp", lines);
  Write("first.htm", "before the first build\n");
  for (const char* jobs : {"-JOBS=1", "-JOBS=4"}) {
    SCOPED_TRACE(jobs);
    // The second run builds early.htm again, from the first.htm the first
    // run made after it.
    for (int run = 0; run < 2; ++run) {
      WoxRun built = Wox({"-QUIET", jobs, "@site.rsp"});
      ASSERT_EQ(built.exit, 0) << built.out;
    }
    WoxRun idle = Wox({jobs, "@site.rsp"});
    ASSERT_EQ(idle.exit, 0) << idle.out;
    EXPECT_NE(idle.out.find("wox: File \"second.htm\" is completely up to date."),
              std::string::npos)
        << idle.out;
    std::string text = std::string("<FILE INCLUDE=part.inc>") + jobs + "\n";
    Write("first.src", text);
    WoxRun again = Wox({jobs, "@site.rsp"});
    ASSERT_EQ(again.exit, 0) << again.out;
    EXPECT_NE(again.out.find("wox: final output file \"second.htm\" successfully created"),
              std::string::npos)
        << again.out;
    EXPECT_EQ(Read("second.htm"), Read("first.htm"));
    EXPECT_NE(Read("second.htm").find(jobs), std::string::npos);
  }
}

}  // namespace

namespace {

struct Placed {
  ino_t inode;
  timespec modified;
};

Placed StatusOf(const fs::path& name) {
  struct stat info = {};
  stat(name.c_str(), &info);
  return {info.st_ino, info.st_mtim};
}

bool Later(const timespec& a, const timespec& b) {
  return a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec > b.tv_nsec);
}

// A page built again to the same bytes keeps its file, with the new build's
// time (so that make sees it newer than what it was made from), and the
// log's entry matches it: the next run finds it up to date. New bytes, or
// a file with another link, are placed as a new file. One page, pages built
// one at a time, and pages built ahead of their turns in a parallel run.
TEST_F(BuildLogTest, SameBytesKeepTheFileAndItsEntryHolds) {
  Write(dir_ / "page.src", "<P>same</P>\n");
  for (const std::vector<std::string>& pageArgs :
       {std::vector<std::string>{"page.src", "page.htm"},
        std::vector<std::string>{"-JOBS=1", "@site.rsp"},
        std::vector<std::string>{"-JOBS=2", "@site.rsp"}}) {
    // Two lines, so that the parallel run builds ahead of the turns.
    Write(dir_ / "site.rsp", "page.src page.htm\nother.src other2.htm\n");
    Write(dir_ / "other.src", "<P>other</P>\n");
    ASSERT_EQ(Wox(pageArgs).exit, 0);
    Placed first = StatusOf(dir_ / "page.htm");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::vector<std::string> again = pageArgs;
    again.insert(again.begin(), "-NODEPEND");
    WoxRun rebuilt = Wox(again);
    ASSERT_EQ(rebuilt.exit, 0) << rebuilt.out;
    Placed kept = StatusOf(dir_ / "page.htm");
    EXPECT_EQ(kept.inode, first.inode) << "the same bytes replaced the file";
    EXPECT_TRUE(Later(kept.modified, first.modified)) << "the kept file's time did not move";
    EXPECT_NE(Wox(pageArgs).out.find(UP_TO_DATE), std::string::npos)
        << "the kept file does not match its entry";
    // A second link: replacing it is what keeps the other name's text.
    fs::create_hard_link(dir_ / "page.htm", dir_ / "other.htm");
    ASSERT_EQ(Wox(again).exit, 0);
    EXPECT_NE(StatusOf(dir_ / "page.htm").inode, kept.inode) << "a linked file was kept";
    fs::remove(dir_ / "other.htm");
    Write(dir_ / "page.src", "<P>changed</P>\n");
    Placed before = StatusOf(dir_ / "page.htm");
    ASSERT_EQ(Wox(pageArgs).exit, 0);
    EXPECT_NE(StatusOf(dir_ / "page.htm").inode, before.inode) << "new bytes were not placed";
    EXPECT_EQ(Read(dir_ / "page.htm"), "<P>changed</P>\r\n");
    Write(dir_ / "page.src", "<P>same</P>\n");
  }
}

}  // namespace

// A build tool's one-page runs (-NODEPEND) append to the log without
// reading it while it is small, and the entries they leave decide the next
// checking run as any others do. A large log, or one of another version,
// is read by them, so that it is compacted (it cannot grow without end) or
// written anew.
TEST_F(BuildLogTest, OnePageRunsThatCheckNothingAppendAndCompactOnceTheLogDoubles) {
  Write("page.src", "<P>page</P>\n");
  for (int i = 0; i < 3; ++i) {
    WoxRun run = Wox({"-NODEPEND", "page.src", "page.htm"});
    ASSERT_EQ(run.exit, 0) << run.out;
  }
  std::string log = Read(".wox_log");
  size_t entries = 0;
  for (size_t at = log.find("\npage "); at != std::string::npos; at = log.find("\npage ", at + 1)) {
    ++entries;
  }
  EXPECT_EQ(entries, 3u) << "appended, not rewritten:\n" << log;
  WoxRun checked = Wox();
  EXPECT_EQ(checked.exit, 0) << checked.out;
  EXPECT_NE(checked.out.find(UP_TO_DATE), std::string::npos) << checked.out;

  // Replaced entries are most of a log of 1 MiB, which a reading run
  // compacts: a one-page run leaves it as it is and appends, and so at
  // 5 MiB. The run whose entry carries it past 8 MiB reads and compacts
  // it.
  std::string entry = log.substr(log.find("\npage ") + 1);
  entry = entry.substr(0, entry.find("\nend\n") + 5);
  std::string large = "# wox build log 1\n";
  while (large.size() < 1024 * 1024) large += entry;
  Write(".wox_log", large);
  ASSERT_EQ(Wox({"-NODEPEND", "page.src", "page.htm"}).exit, 0);
  EXPECT_EQ(fs::file_size(".wox_log"), large.size() + entry.size());
  while (large.size() < 5 * 1024 * 1024) large += entry;
  Write(".wox_log", large);
  ASSERT_EQ(Wox({"-NODEPEND", "page.src", "page.htm"}).exit, 0);
  EXPECT_EQ(fs::file_size(".wox_log"), large.size() + entry.size());
  while (large.size() + entry.size() < 8 * 1024 * 1024) large += entry;
  Write(".wox_log", large);
  WoxRun compacting = Wox({"-NODEPEND", "page.src", "page.htm"});
  ASSERT_EQ(compacting.exit, 0) << compacting.out;
  EXPECT_LT(fs::file_size(".wox_log"), 64u * 1024);
  WoxRun after = Wox();
  EXPECT_NE(after.out.find(UP_TO_DATE), std::string::npos) << after.out;

  // A log of another version is not appended to: read, it is written
  // anew with this page's entry.
  Write(".wox_log", "# wox build log 0\n" + entry);
  WoxRun foreign = Wox({"-NODEPEND", "page.src", "page.htm"});
  ASSERT_EQ(foreign.exit, 0) << foreign.out;
  EXPECT_EQ(Read(".wox_log").rfind("# wox build log 1\n", 0), 0u);
  WoxRun current = Wox();
  EXPECT_NE(current.out.find(UP_TO_DATE), std::string::npos) << current.out;
}

// A large log is read a piece at a time: an entry is found wherever it
// stands, across the pieces' bounds too, and one longer than a piece is
// read whole. Found, the entry says the page was built without
// -CONDENSE, so a run with it builds the page again; lost, the times
// would call the page up to date.
TEST_F(BuildLogTest, AnEntryIsFoundWhereverItStandsInALargeLog) {
  Write("page.src", "<P>page</P>\n");
  ASSERT_EQ(Wox().exit, 0);
  std::string log = Read(".wox_log");
  std::string entry = log.substr(log.find("\npage ") + 1);
  entry = entry.substr(0, entry.find("\nend\n") + 5);
  // The same entry for another output.
  std::string other = entry;
  size_t name = other.find("page.htm\n");
  ASSERT_NE(name, std::string::npos);
  other.replace(name, 4, "othr");
  constexpr size_t PIECE = 1024 * 1024;
  const std::string header = "# wox build log 1\n";
  auto condensedRunBuilds = [&](const std::string& text) {
    Write(".wox_log", text);
    WoxRun run = Wox({"-CONDENSE", "page.src", "page.htm"});
    EXPECT_EQ(run.exit, 0) << run.out;
    return Built(run);
  };
  // Where the page's entry starts: just before the first piece's end, on
  // it, across it, and past the third piece's start.
  for (size_t at : {PIECE - entry.size() - 1, PIECE - entry.size(), PIECE - entry.size() / 2,
                    PIECE - 4, PIECE - 1, PIECE, PIECE + 1, 3 * PIECE - 5}) {
    SCOPED_TRACE(at);
    std::string text = header;
    while (text.size() + other.size() < at) text += other;
    // A line the index passes over fills the rest.
    if (text.size() < at) text += std::string(at - text.size() - 1, 'x') + "\n";
    ASSERT_EQ(text.size(), at);
    text += entry;
    while (text.size() < at + 2 * PIECE) text += other;
    EXPECT_TRUE(condensedRunBuilds(text));
  }
  // The page's entry longer than a piece: it looked for many names.
  std::string longEntry = entry;
  for (int i = 0; longEntry.size() <= 2 * PIECE; ++i) {
    longEntry.insert(longEntry.size() - 4,
                     "missing /nowhere/name-looked-for-" + std::to_string(i) + "\n");
  }
  EXPECT_TRUE(condensedRunBuilds(header + other + longEntry + other));
}
