// Limits that must end cleanly, with inputs made by the test itself:
// megabyte tags, a markup and an expansion past the longest one, response
// lines of thousands of characters, a gigabyte streamed into a pipe in
// bounded memory, ten thousand nested conditionals, and runs interrupted by
// signals, the last one by SIGKILL.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/launch.h"

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Under the sanitizers wox runs several times slower and its memory is not
// its own, so the stream is shorter there and its size is not measured.
constexpr unsigned long long GIGABYTE_STREAM_BYTES = SANITIZED ? (256ull << 20) : (1ull << 30);
constexpr unsigned long long SHORT_STREAM_BYTES = 64ull << 20;
constexpr long PEAK_MEMORY_LIMIT_KB = 16 * 1024;
// The longest markup wox reads, between its delimiters.
constexpr size_t MARKUP_LONGEST = size_t{64} << 20;

struct WoxRun {
  int status = -1;
  std::string out;
  long peakKilobytes = 0;
};

class LimitsTest : public ::testing::Test {
 public:
  void SetUp() override {
    char pattern[] = "/tmp/wox-limits-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir_);
  }

  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }

  std::string Read(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Other threads may be running (the pipe's reader): the launcher allows it.
  pid_t StartWox(const std::vector<std::string>& args) {
    Launch launch;
    launch.binary = WOX_BINARY;
    launch.args = args;
    launch.environment = EnvironmentWithout({});
    launch.directory = dir_.string();
    launch.stdoutPath = (dir_ / ".stdout").string();
    return StartProcess(launch);
  }

  WoxRun Finish(pid_t child) {
    Ended ended = WaitProcess(child);
    WoxRun run;
    run.status = ended.status;
    run.peakKilobytes = ended.peakKilobytes;
    run.out = Read(".stdout");
    return run;
  }

  WoxRun Wox(const std::vector<std::string>& args) { return Finish(StartWox(args)); }
  const fs::path& Dir() const { return dir_; }

  fs::path dir_;
};

int ExitCode(const WoxRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

// A reader thread still waiting in the open of a pipe, because wox ended
// without opening it (it did not start, say), is let go: the pipe is opened
// for writing and closed, and the reader sees its end.
void ReleasePipeReader(const fs::path& pipe) {
  int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) close(fd);
}

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// An include saved right after a build, within the same tick of the file
// system's clock, is seen by the next run: the page is dated before it was
// begun, not by its last write.
TEST_F(LimitsTest, IncludeSavedRightAfterTheBuildIsSeen) {
  Write("a.src", "<FILE INCLUDE=p.inc>\n");
  for (int round = 0; round < 20; ++round) {
    std::string text = "version " + std::to_string(round) + "\n";
    Write("p.inc", text);
    WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
    ASSERT_EQ(ExitCode(run), 0) << run.out;
    ASSERT_EQ(Read("a.htm"), WithCrLf(text)) << "round " << round;
  }
}

// Tags far past the old 64 KB block: an inline image of a megabyte, and a
// value with a macro reference in it, both come out whole.
TEST_F(LimitsTest, MegabyteTagsPassWhole) {
  const std::string image = "data:image/gif;base64," + std::string(1 << 20, 'Q');
  const std::string text = std::string(300000, 't');
  Write("a.src", "<SET SITE=example.org>\nbefore\n<IMG SRC=\"" + image +
                     "\" ALT=\"x\">\n<A TITLE=\"" + text + "${SITE}" + text +
                     "\" HREF=x>\nafter\n");
  WoxRun run = Wox({"-NOIMGXY", "a.src", "a.htm"});
  ASSERT_EQ(ExitCode(run), 0) << run.out.substr(0, 2000);
  EXPECT_EQ(Read("a.htm"), WithCrLf("before\n<IMG SRC=\"" + image + "\" ALT=\"x\">\n<A TITLE=\"" +
                                    text + "example.org" + text + "\" HREF=x>\nafter\n"));
}

// References to a megabyte value may make a text of up to 64 MiB; one more
// fails the file naming the macro, rather than cutting the text.
TEST_F(LimitsTest, ExpansionPastTheLongestFailsNamingTheMacro) {
  const std::string value(1 << 20, 'm');
  for (int references : {63, 65}) {
    SCOPED_TRACE(references);
    fs::remove(dir_ / "a.htm");
    std::string uses;
    for (int i = 0; i < references; ++i) uses += "${MEG}";
    Write("a.src", "<SET MEG=\"" + value + "\">\n<X V=\"" + uses + "\">\n");
    WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
    if (references == 63) {
      ASSERT_EQ(ExitCode(run), 0) << run.out;
      std::string expected = "<X V=\"";
      for (int i = 0; i < references; ++i) expected += value;
      EXPECT_EQ(Read("a.htm"), expected + "\">\r\n");
    } else {
      EXPECT_EQ(ExitCode(run), 1);
      EXPECT_NE(run.out.find("[!] a.src line 2: macro \"MEG\" makes a text longer than 64 MiB\n"),
                std::string::npos)
          << run.out.substr(0, 2000);
      EXPECT_FALSE(fs::exists(dir_ / "a.htm"));
    }
  }
}

// Past the longest markup the file fails by name and line, with the line
// the tag started on, and leaves no output; a tag of exactly that length
// is still read.
TEST_F(LimitsTest, MarkupPastTheLongestFailsByNameAndLine) {
  const std::string open = "<X V=\"";  // with the closing '"' 7 characters inside the tag
  struct Case {
    const char* name;
    size_t length;  // between '<' and '>'
    int exit;
  };
  for (const Case& c :
       {Case{"longest", MARKUP_LONGEST, 0}, Case{"one more", MARKUP_LONGEST + 1, 1}}) {
    SCOPED_TRACE(c.name);
    fs::remove(dir_ / "a.htm");
    Write("a.src", "first\nsecond " + open + std::string(c.length - 6, 'v') + "\">\nthird\n");
    WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
    EXPECT_EQ(ExitCode(run), c.exit);
    EXPECT_EQ(fs::exists(dir_ / "a.htm"), c.exit == 0);
    bool refused = run.out.find(
                       "[!] a.src line 2: markup tag started on line 2 is too long "
                       "(more than 64 MiB)\n") != std::string::npos;
    EXPECT_EQ(refused, c.exit == 1) << run.out;
    EXPECT_EQ(run.out.find("memory"), std::string::npos) << run.out;
  }
}

std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// A response-file line of 4,096 characters is read whole; a longer one is
// an error naming the file and line, and nothing of it is used: neither its
// files nor a file named after its tail (a line cut into pieces made both),
// nor the lines after it.
TEST_F(LimitsTest, ResponseLinesAreReadWholeOrRefused) {
  struct Case {
    const char* name;
    size_t length;
    int exit;
  };
  for (const Case& c :
       {Case{"longest", 4096, 0}, Case{"one more", 4097, 1}, Case{"5,000", 5000, 1}}) {
    SCOPED_TRACE(c.name);
    for (const std::string& name : FilesIn(dir_)) fs::remove(dir_ / name);
    Write("x.src", "x\n");
    std::string line = "x.src whole.htm ;";
    line += std::string(c.length - line.size() - 9, 'c') + " tail.htm";
    Write("site.rsp", "x.src first.htm\n" + line + "\nx.src after.htm\n");
    WoxRun run = Wox({"@site.rsp"});
    EXPECT_EQ(ExitCode(run), c.exit) << run.out;
    std::vector<std::string> expected = {".stdout", ".wox_log", "first.htm", "site.rsp", "x.src"};
    if (c.exit == 0)
      expected = {".stdout",  ".wox_log",  "after.htm", "first.htm",
                  "site.rsp", "whole.htm", "x.src"};
    EXPECT_EQ(FilesIn(dir_), expected);
    bool refused = run.out.find(
                       "[!] site.rsp line 2: line longer than 4096 characters in "
                       "response file, not used\n") != std::string::npos;
    EXPECT_EQ(refused, c.exit == 1) << run.out;
  }
}

// A stream of HTML, an include of 16 MiB read again and again, goes into a
// pipe that is drained and counted: wox holds neither, and its memory stays
// small. (A source must be a regular file; the output may be a pipe.)
void StreamThrough(LimitsTest* test, unsigned long long streamBytes) {
  const fs::path& dir = test->Dir();
  ASSERT_EQ(mkfifo((dir / "out.htm").c_str(), 0600), 0);
  const std::string line =
      "<p class=x>Some text, <a href=\"page.htm\">a link</a> and <b>more</b>.</p>\n";
  constexpr unsigned long long CHUNK_BYTES = 16ull << 20;
  const unsigned long long chunkLines = CHUNK_BYTES / line.size();
  const unsigned long long includes = streamBytes / CHUNK_BYTES;
  {
    std::ofstream chunk(dir / "chunk.inc", std::ios::binary);
    for (unsigned long long i = 0; i < chunkLines; ++i) chunk << line;
    std::ofstream source(dir / "in.src", std::ios::binary);
    for (unsigned long long i = 0; i < includes; ++i) source << "<FILE INCLUDE=chunk.inc>\n";
  }
  unsigned long long outputBytes = 0;
  std::thread reader([&] {
    int fd = open((dir / "out.htm").c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) outputBytes += n;
    close(fd);
  });
  WoxRun run = test->Wox({"-NODEPEND", "-QUIET", "in.src", "out.htm"});
  ReleasePipeReader(dir / "out.htm");
  reader.join();
  EXPECT_EQ(ExitCode(run), 0) << run.out;
  // Each line end becomes CR LF; the include tags' own lines write nothing.
  EXPECT_EQ(outputBytes, includes * chunkLines * (line.size() + 1));
  if (!SANITIZED) {
    EXPECT_LE(run.peakKilobytes, PEAK_MEMORY_LIMIT_KB);
  }
}

TEST_F(LimitsTest, StreamsThroughInBoundedMemory) { StreamThrough(this, SHORT_STREAM_BYTES); }

// The same for a gigabyte: labelled slow, run by .ci/run apart from the rest.
TEST_F(LimitsTest, GigabyteStreamsThroughInBoundedMemory) {
  StreamThrough(this, GIGABYTE_STREAM_BYTES);
}

// A pipe whose reader goes away fails the page like a full disk: no signal
// kills wox halfway, and its temporary files go.
TEST_F(LimitsTest, OutputPipeWhoseReaderLeavesFailsThePage) {
  ASSERT_EQ(mkfifo((dir_ / "out.htm").c_str(), 0600), 0);
  std::string source = "<BLOCK b>block</BLOCK><USE b>\n";
  for (int i = 0; i < 100000; ++i) source += "a line of text that fills the pipe\n";
  Write("in.src", source);
  std::thread reader([&] {
    int fd = open((dir_ / "out.htm").c_str(), O_RDONLY);
    char start[10];
    EXPECT_EQ(::read(fd, start, sizeof start), static_cast<ssize_t>(sizeof start));
    close(fd);
  });
  fs::create_directories(dir_ / "tmp");
  setenv("TEMP", "tmp", 1);
  pid_t child = StartWox({"-QUIET", "in.src", "out.htm"});
  unsetenv("TEMP");
  WoxRun run = Finish(child);
  ReleasePipeReader(dir_ / "out.htm");
  reader.join();
  EXPECT_EQ(ExitCode(run), 1) << run.out;
  EXPECT_NE(run.out.find("wox: unable to write file \"out.htm\": Broken pipe\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

// Ten thousand nested IF blocks, the true ones processed and a false one
// skipped with its own nested blocks inside.
// 200,000 SET macros, then 5,000 each of BLOCK and DEF (each has a
// temporary file), in one page: the
// stores' lookups no longer slow down as they fill (200,000 SET macros took
// 100 s), and each macro takes memory in proportion to what it holds (it
// took about 950 bytes). The time bound is generous: the benchmark
// bench/varstore_bench.cpp holds the figure.
TEST_F(LimitsTest, TwoHundredThousandMacros) {
  constexpr int SET_COUNT = 200000;
  constexpr int BLOCK_COUNT = 5000;
  std::string source;
  char line[96];
  for (int i = 0; i < SET_COUNT; ++i) {
    std::snprintf(line, sizeof line, "<SET M%06d=v%06d>\n", i, i);
    source += line;
  }
  for (int i = 0; i < BLOCK_COUNT; ++i) {
    std::snprintf(line, sizeof line, "<BLOCK B%05d>b%05d</BLOCK>\n<DEF NAME=D%05d>d%05d</DEF>\n", i,
                  i, i, i);
    source += line;
  }
  source += "<X V=\"${M000000}${M123456}${M199999}\"><USE B00000><USE B04999><D00000><D04999>\n";
  Write("a.src", source);
  ASSERT_EQ(mkdir((dir_ / "tmp").c_str(), 0700), 0);
  setenv("TEMP", (dir_ / "tmp").c_str(), 1);
  auto start = std::chrono::steady_clock::now();
  WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  unsetenv("TEMP");
  ASSERT_EQ(ExitCode(run), 0) << run.out.substr(0, 2000);
  EXPECT_EQ(Read("a.htm"), "<X V=\"v000000v123456v199999\">b00000b04999d00000d04999\r\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));  // no block or metatag leaves a file
  EXPECT_LT(seconds, SANITIZED ? 300.0 : 30.0);
  if (!SANITIZED) {
    // The source is read through a buffer; what stays is the macros: short
    // names and values, well under 400 bytes each (they took about 950).
    EXPECT_LT(run.peakKilobytes, (SET_COUNT + 2 * BLOCK_COUNT) * 400 / 1024) << run.peakKilobytes;
  }
}

// 100,000 BLOCK macros live at once under a limit of 256 open descriptors:
// bodies live in memory and hold no file (each used to hold a descriptor,
// and the 250th or so failed with "unable to create temporary file"), and
// the temporary directory stays empty.
TEST_F(LimitsTest, HundredThousandBlocksUnderALowDescriptorLimit) {
  constexpr int BLOCK_COUNT = 100000;
  std::string source;
  char line[64];
  for (int i = 0; i < BLOCK_COUNT; ++i) {
    std::snprintf(line, sizeof line, "<BLOCK B%06d>b%06d</BLOCK>\n", i, i);
    source += line;
  }
  source += "<USE B000000><USE B050000><USE B099999>\n";
  Write("a.src", source);
  ASSERT_EQ(mkdir((dir_ / "tmp").c_str(), 0700), 0);
  setenv("TEMP", (dir_ / "tmp").c_str(), 1);
  struct rlimit saved;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  struct rlimit lowered = saved;
  lowered.rlim_cur = 256;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
  setrlimit(RLIMIT_NOFILE, &saved);
  unsetenv("TEMP");
  ASSERT_EQ(ExitCode(run), 0) << run.out.substr(0, 2000);
  EXPECT_EQ(Read("a.htm"), "b000000b050000b099999\r\n");
  EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
}

TEST_F(LimitsTest, TenThousandNestedConditionals) {
  std::string source = "<SET A>\n";
  for (int i = 0; i < 5000; ++i) source += "<IF A>";
  source += "<IF NOSUCH>";
  for (int i = 0; i < 5000; ++i) source += "<IF A>skipped";
  for (int i = 0; i < 5000; ++i) source += "</IF>";
  source += "<ELSE>kept</IF>";
  for (int i = 0; i < 5000; ++i) source += "</IF>";
  source += "\n";
  Write("a.src", source);
  WoxRun run = Wox({"-QUIET", "a.src", "a.htm"});
  EXPECT_EQ(ExitCode(run), 0) << run.out;
  EXPECT_EQ(Read("a.htm"), "kept\r\n");
}

// A page that writes more text than one buffer holds, then runs a command
// that waits (and tells its process id; "$$$$" is "$$" after expansion)
// while the marker file "slow" exists.
std::string SlowPage() {
  std::string page;
  for (int i = 0; i < 3000; ++i) page += "a line of the page, written before the command\n";
  return page +
         "<FILE EXECUTE=\"echo $$$$ > command.pid; test -e slow && exec sleep 30; echo done\"" +
         " REDIRECT>\n";
}

// The process id the command wrote, or 0.
pid_t CommandProcess(const fs::path& pidFile) {
  std::ifstream in(pidFile);
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// Waits until the command has written its process id.
void AwaitCommand(const fs::path& pidFile) {
  for (int wait = 0; wait < 500; ++wait) {
    std::error_code ec;
    if (fs::file_size(pidFile, ec) > 0 && !ec) break;
    usleep(10000);
  }
  usleep(100 * 1000);  // the command is now in its sleep
}

// True when a temporary output (".out.htm.wox-XXXXXX") is in the directory.
bool HasTemporaryOutput(const fs::path& dir) {
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().filename().string().rfind(".out.htm.wox-", 0) == 0) return true;
  }
  return false;
}

// A run stopped by SIGINT, SIGTERM or SIGHUP while a command runs ends like
// a failed one, promptly: exit code 1, the command's process stopped, the
// output dropped (or, with PRECIOUS, the text written so far kept), no
// temporary file left. A second signal, as `timeout` and supervisors send,
// does not cut the clean-up short.
TEST_F(LimitsTest, InterruptedRunEndsLikeAFailedOne) {
  struct Case {
    int signal;
    int count;
    bool precious;
  };
  const Case cases[] = {
      {SIGINT, 1, false}, {SIGTERM, 1, false}, {SIGHUP, 1, false},
      {SIGTERM, 1, true}, {SIGTERM, 2, false}, {SIGINT, 2, true},
  };
  Write("in.src", SlowPage());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.signal)) + " x" + std::to_string(c.count) +
                 (c.precious ? " with PRECIOUS" : ""));
    Write("out.htm", "the old page\n");
    Write("slow", "");
    fs::remove(dir_ / "command.pid");
    fs::remove_all(dir_ / "tmp");
    fs::create_directories(dir_ / "tmp");
    setenv("TEMP", "tmp", 1);
    std::vector<std::string> args{"-NODEPEND", "in.src", "out.htm"};
    if (c.precious) args.insert(args.begin(), "-PRECIOUS");
    pid_t child = StartWox(args);
    unsetenv("TEMP");
    AwaitCommand(dir_ / "command.pid");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < c.count; ++i) kill(child, c.signal);
    WoxRun run = Finish(child);
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ExitCode(run), 1) << run.out;
    EXPECT_LT(seconds, 10.0);
    EXPECT_NE(run.out.find("wox: interrupted\n"), std::string::npos) << run.out;
    pid_t command = CommandProcess(dir_ / "command.pid");
    ASSERT_GT(command, 0);
    EXPECT_NE(kill(command, 0), 0) << "the command still runs";
    // The last good page stays; with PRECIOUS the part written takes its
    // place.
    EXPECT_EQ(Read("out.htm").substr(0, 20),
              c.precious ? "a line of the page, " : "the old page\n");
    EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    EXPECT_FALSE(HasTemporaryOutput(dir_));
  }
}

// SIGKILL mid-write cannot be cleaned up after, but it leaves the old page
// whole (older than its source), never a truncated page newer than it: the
// next run builds the page again. The page being written waits as a file
// without a name, so nothing of it is left beside the old one.
TEST_F(LimitsTest, KilledMidWriteLeavesTheOldPageForTheNextRun) {
  Write("in.src", SlowPage());
  Write("out.htm", "the old page\n");
  Write("slow", "");
  struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimensat(AT_FDCWD, (dir_ / "out.htm").c_str(), old, 0), 0);
  // The killed run's temporary files stay in a TEMP of the test's own.
  fs::create_directories(dir_ / "tmp");
  setenv("TEMP", "tmp", 1);
  pid_t child = StartWox({"in.src", "out.htm"});
  unsetenv("TEMP");
  AwaitCommand(dir_ / "command.pid");
  kill(child, SIGKILL);
  WoxRun killed = Finish(child);
  ASSERT_TRUE(WIFSIGNALED(killed.status));
  pid_t command = CommandProcess(dir_ / "command.pid");
  ASSERT_GT(command, 0);
  kill(-command, SIGKILL);  // the command, orphaned in its group
  EXPECT_EQ(Read("out.htm"), "the old page\n");
  EXPECT_FALSE(HasTemporaryOutput(dir_));

  fs::remove(dir_ / "slow");
  WoxRun again = Wox({"in.src", "out.htm"});
  EXPECT_EQ(ExitCode(again), 0) << again.out;
  EXPECT_NE(again.out.find("wox: final output file \"out.htm\" successfully created"),
            std::string::npos)
      << again.out;
  std::string page = Read("out.htm");
  EXPECT_EQ(page.substr(page.size() - 6), "done\r\n");
}

}  // namespace
