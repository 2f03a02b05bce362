// Limits that must end cleanly, with inputs made by the test itself: a
// markup larger than the pool can serve, a gigabyte streamed through a pipe
// in bounded memory, and ten thousand nested conditionals.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool SANITIZED = true;
#else
constexpr bool SANITIZED = false;
#endif

// Under the sanitizers wox runs several times slower and its memory is not
// its own, so the stream is shorter there and its size is not measured.
constexpr unsigned long long STREAM_BYTES = SANITIZED ? (256ull << 20) : (1ull << 30);
constexpr long PEAK_MEMORY_LIMIT_KB = 16 * 1024;

struct WoxRun {
  int status = -1;
  std::string out;
  long peakKilobytes = 0;
};

class LimitsTest : public ::testing::Test {
 protected:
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

  // Other threads may be running (the pipe's writer and reader), so the
  // child does only what is safe after a fork.
  pid_t StartWox(const std::vector<std::string>& args) {
    std::vector<char*> argv{const_cast<char*>(WOX_BINARY)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const std::string directory = dir_.string();
    std::fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
      int out = -1;
      if (chdir(directory.c_str()) == 0 &&
          (out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600)) >= 0 && dup2(out, 1) >= 0) {
        execv(WOX_BINARY, argv.data());
      }
      _exit(127);
    }
    return child;
  }

  WoxRun Finish(pid_t child) {
    WoxRun run;
    struct rusage usage {};
    wait4(child, &run.status, 0, &usage);
    run.peakKilobytes = usage.ru_maxrss;
    run.out = Read(".stdout");
    return run;
  }

  WoxRun Wox(const std::vector<std::string>& args) { return Finish(StartWox(args)); }

  fs::path dir_;
};

int ExitCode(const WoxRun& run) { return WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1; }

TEST_F(LimitsTest, MarkupLargerThanThePoolCanServeEndsTheFile) {
  Write("a.src", "before\n<X V=\"" + std::string(70000, 'v') + "\">\nafter\n");
  WoxRun run = Wox({"a.src", "a.htm"});
  EXPECT_EQ(ExitCode(run), 1);
  EXPECT_NE(run.out.find("[!] unable to reallocate memory for reading HTML file\n"),
            std::string::npos)
      << run.out;
  EXPECT_FALSE(fs::exists(dir_ / "a.htm"));
}

// A gigabyte of HTML is written into a pipe that wox reads as its source,
// and its output goes into another pipe that is drained and counted: wox
// holds neither, and its memory stays small.
TEST_F(LimitsTest, GigabyteStreamsThroughInBoundedMemory) {
  ASSERT_EQ(mkfifo((dir_ / "in.src").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((dir_ / "out.htm").c_str(), 0600), 0);
  const std::string line =
      "<p class=x>Some text, <a href=\"page.htm\">a link</a> and <b>more</b>.</p>\n";
  const unsigned long long lines = STREAM_BYTES / line.size();
  std::thread writer([&] {
    int fd = open((dir_ / "in.src").c_str(), O_WRONLY);
    std::string block;
    for (int i = 0; i < 1024; ++i) block += line;
    for (unsigned long long written = 0; written < lines; written += 1024) {
      if (::write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) break;
    }
    close(fd);
  });
  unsigned long long outputBytes = 0;
  std::thread reader([&] {
    int fd = open((dir_ / "out.htm").c_str(), O_RDONLY);
    std::vector<char> buffer(1 << 16);
    for (ssize_t n; (n = ::read(fd, buffer.data(), buffer.size())) > 0;) outputBytes += n;
    close(fd);
  });
  WoxRun run = Wox({"-NODEPEND", "-QUIET", "-PRECIOUS", "in.src", "out.htm"});
  writer.join();
  reader.join();
  EXPECT_EQ(ExitCode(run), 0) << run.out;
  const unsigned long long written = (lines + 1023) / 1024 * 1024;
  EXPECT_EQ(outputBytes, written * (line.size() + 1));  // each line end becomes CR LF
  if (!SANITIZED) {
    EXPECT_LE(run.peakKilobytes, PEAK_MEMORY_LIMIT_KB);
  }
}

// Ten thousand nested IF blocks, the true ones processed and a false one
// skipped with its own nested blocks inside.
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

// A run stopped by SIGINT or SIGTERM while it waits for more input ends
// like a failed one: exit code 1, the output deleted unless PRECIOUS, no
// temporary file left.
TEST_F(LimitsTest, InterruptedRunEndsLikeAFailedOne) {
  for (int signal : {SIGINT, SIGTERM}) {
    for (bool precious : {false, true}) {
      SCOPED_TRACE(std::string(signal == SIGINT ? "SIGINT" : "SIGTERM") +
                   (precious ? " with PRECIOUS" : ""));
      fs::remove(dir_ / "in.src");
      fs::remove(dir_ / "out.htm");
      fs::create_directories(dir_ / "tmp");
      ASSERT_EQ(mkfifo((dir_ / "in.src").c_str(), 0600), 0);
      setenv("TEMP", "tmp", 1);
      std::vector<std::string> args{"-NODEPEND", "in.src", "out.htm"};
      if (precious) args.insert(args.begin(), "-PRECIOUS");
      pid_t child = StartWox(args);
      unsetenv("TEMP");
      int fd = open((dir_ / "in.src").c_str(), O_WRONLY);
      const std::string start = "<BLOCK b>body</BLOCK><USE b>\nsome text\n";
      ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
      usleep(300 * 1000);  // wox now waits in a read of the pipe
      kill(child, signal);
      WoxRun run = Finish(child);
      close(fd);
      EXPECT_EQ(ExitCode(run), 1) << run.out;
      EXPECT_NE(run.out.find("wox: interrupted\n"), std::string::npos) << run.out;
      EXPECT_EQ(fs::exists(dir_ / "out.htm"), precious);
      EXPECT_TRUE(fs::is_empty(dir_ / "tmp"));
    }
  }
}

}  // namespace
