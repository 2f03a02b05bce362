// The fault-injection walk. A realistic run is made once to count its
// allocations, then once for every allocation with that one refused. Each
// refused run must end cleanly: exit code 0 or 1 (no crash, no sanitizer
// report), no temporary file left, an error reported when it fails, and the
// output of a failed file deleted unless PRECIOUS is on.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/launch.h"

namespace fs = std::filesystem;

namespace {

struct Scenario {
  std::vector<std::pair<std::string, std::string>> files;
  std::vector<std::string> args;
  std::vector<std::string> outputs;  // the outputs a full success writes
  bool precious;
};

const char GIF[] = "GIF89a\x78\x00\x3c\x00\x80\x00\x00";

Scenario SiteScenario() {
  Scenario s;
  s.files = {
      {"wox.rsp", "-CONDENSE\nindex.src index.htm\nsub/\n"},
      {"wox.def",
       "<SET SITE=\"Books\">\n<FILE SEARCH=\"inc\">\n<ALTTEXT NAME=logo.gif TEXT=Logo>\n"},
      {"index.src",
       "<SET TITLE=Home A=1>\n<BLOCK greet>Hello, <USE WHO>! ${A}</BLOCK>\n"
       "<USE greet WHO=world>\n<DEF NAME=box OPTION=\"W H\"><TABLE WIDTH=${W} HEIGHT=${H}></DEF>\n"
       "<box W=10 H=20><UNDEF box>\n<IF A>yes<ELSE>no</IF><IF NOT TITLE=x>z</IF>\n"
       "<FILE INCLUDE=head.inc T=${TITLE}>\n<IMG SRC=logo.gif><IMG SRC=logo.gif ALT=x>\n"
       "<PRE>\n keep\n</PRE>\n<FILE NAME=logo.gif SIZE=KBYTE PRECISION=2>\n"
       "<FILE EXECUTE=\"echo '<SET E=1>out'\" REDIRECT>\n<FILE TEMPLATE=page.tpl>\n"},
      {"inc/head.inc", "<TITLE><USE SITE>: ${T}</TITLE>\n"},
      {"page.tpl", "<X N=\"<FILE NAME>\" E=${E}>\n</BODY>\n"},
      {"logo.gif", std::string(GIF, sizeof GIF - 1)},
      {"sub/wox.rsp", "page.src page.htm\n"},
      {"sub/page.src", "<SET P=1><USE P> <OPT DELIM=SQUARE>[IF P]p[/IF]\n"},
  };
  s.args = {"-NODEPEND", "@"};
  s.outputs = {"index.htm", "sub/page.htm"};
  s.precious = false;
  return s;
}

Scenario PreciousScenario() {
  Scenario s;
  s.files = {
      {"a.src",
       "<SET A=1>text <X V=${A}$$>\n<BLOCK b>[<USE A>]</BLOCK><USE b X=1>\n"
       "<FILE INCLUDE=a.inc Q=\"a b\">\n"},
      {"a.inc", "<IF Q=\"a b\">q=${Q}</IF>\n"},
  };
  s.args = {"-PRECIOUS", "a.src", "a.htm"};
  s.outputs = {"a.htm"};
  s.precious = true;
  return s;
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs wox_faulty in the directory with the n-th allocation refused. The
// walk launches from several threads at once, which the launcher allows.
RunResult RunFaulty(const fs::path& dir, const Scenario& s, unsigned long n) {
  Launch launch;
  launch.binary = WOX_FAULTY;
  launch.args = s.args;
  launch.environment = EnvironmentWithout(
      {"TMP", "WOXDEF"},
      {"WOX_FAIL_ALLOCATION=" + std::to_string(n), "WOX_COUNT_FILE=.count", "TEMP=tmp"});
  launch.directory = dir.string();
  launch.stdoutPath = (dir / ".stdout").string();
  launch.stderrPath = (dir / ".stderr").string();
  RunResult result;
  result.status = RunProcess(launch).status;
  result.out = ReadAll(dir / ".stdout");
  result.err = ReadAll(dir / ".stderr");
  return result;
}

void MakeScenario(const fs::path& dir, const Scenario& s) {
  fs::remove_all(dir);
  fs::create_directories(dir / "tmp");
  for (const auto& [name, text] : s.files) {
    fs::path path = dir / name;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
}

// Whether the console holds a message of a failure: an error mark, or a
// driver line that is not one of the lines every run prints on its way.
bool HasFailureMessage(const std::string& console) {
  static const char* const PROGRESS[] = {
      "wox: Processing ",
      "wox: final output file ",
      "wox: File ",
  };
  std::istringstream lines(console);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("[!] ", 0) == 0) return true;
    if (line.rfind("wox: ", 0) != 0) continue;
    bool progress = false;
    for (const char* start : PROGRESS) progress = progress || line.rfind(start, 0) == 0;
    if (!progress) return true;
  }
  return false;
}

// What went wrong with one refused run, or the empty text.
std::string CheckRun(const fs::path& dir, const Scenario& s, const RunResult& r) {
  if (!WIFEXITED(r.status)) return "did not exit normally";
  int code = WEXITSTATUS(r.status);
  if (code != 0 && code != 1) return "exit code " + std::to_string(code);
  if (r.err.find("Sanitizer") != std::string::npos ||
      r.err.find("runtime error") != std::string::npos) {
    return "sanitizer report: " + r.err.substr(0, 400);
  }
  if (!fs::is_empty(dir / "tmp")) return "a temporary file was left behind";
  if (code == 0) {
    for (const std::string& o : s.outputs) {
      if (!fs::exists(dir / o)) return "success without output " + o;
    }
    return "";
  }
  if (!HasFailureMessage(r.out)) return "failed without a message";
  // Every output reported as not completed is gone, unless PRECIOUS.
  const std::string marker = "error encountered, file \"";
  for (size_t at = r.out.find(marker); at != std::string::npos; at = r.out.find(marker, at + 1)) {
    size_t start = at + marker.size();
    std::string name = r.out.substr(start, r.out.find('"', start) - start);
    bool exists = fs::exists(dir / "sub" / name) || fs::exists(dir / name);
    if (exists != s.precious) return "output " + name + (exists ? " left behind" : " deleted");
  }
  return "";
}

void Walk(const Scenario& s, const std::string& label) {
  fs::path base =
      fs::temp_directory_path() / ("wox-faults-" + label + "-" + std::to_string(getpid()));
  MakeScenario(base / "count", s);
  RunResult full = RunFaulty(base / "count", s, 0);
  ASSERT_TRUE(WIFEXITED(full.status) && WEXITSTATUS(full.status) == 0) << full.out << full.err;
  unsigned long count = std::strtoul(ReadAll(base / "count" / ".count").c_str(), nullptr, 10);
  ASSERT_GT(count, 50u) << "the scenario allocates too little to be realistic";
  ::testing::Test::RecordProperty("allocations", static_cast<int>(count));
  std::printf("walking %lu allocations\n", count);
  std::fflush(stdout);  // children must not inherit the buffered line

  unsigned workers = std::max(2u, std::thread::hardware_concurrency());
  std::atomic<unsigned long> next{1};
  std::vector<std::string> failures(workers);
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w) {
    threads.emplace_back([&, w] {
      fs::path dir = base / std::to_string(w);
      for (unsigned long n = next++; n <= count && failures[w].empty(); n = next++) {
        MakeScenario(dir, s);
        std::string problem = CheckRun(dir, s, RunFaulty(dir, s, n));
        if (!problem.empty()) failures[w] = "allocation " + std::to_string(n) + ": " + problem;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
  if (!::testing::Test::HasFailure()) fs::remove_all(base);
}

}  // namespace

TEST(FaultWalk, EveryAllocationOfASiteBuild) { Walk(SiteScenario(), "site"); }

TEST(FaultWalk, EveryAllocationOfAPreciousRun) { Walk(PreciousScenario(), "precious"); }
