// Keeps the reference manual (docs/reference.md) true to the program.
//
// Examples: every fenced block whose info string is "wox-example NAME" holds
// an end-to-end case in the format of tests/e2e/README.md; a block without an
// "args:" line runs as "wox page.src page.htm". Each becomes the test
// DocExamples.NAME, which writes the case to a directory of its own and runs
// the end-to-end harness on it (WOX_E2E_CASES_DIR), so that the manual shows
// wox's real output files and console lines.
//
// Messages: the first cell of every table row in the manual's "Messages"
// chapter is a message in backticks, with <words> where wox fills something
// in. Every message that the sources print (the formats of PrintMessage and
// HostPrint calls) must be there, and every message there must be in the
// sources.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/launch.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr char kExampleFence[] = "```wox-example";
constexpr char kDefaultArgs[] = "args: page.src page.htm";
constexpr char kMessagesHeading[] = "## Messages";
// Stands for a filled-in part: a printf conversion in the sources, a
// <placeholder> in the manual.
constexpr char kFilled = '\x01';

struct Example {
  std::string name;
  int line = 0;  // of the opening fence
  std::string text;
};

struct Manual {
  std::vector<Example> examples;
  std::vector<std::string> faults;  // of the manual's own form
  std::vector<std::string> messages;
  std::vector<int> messageLines;
};

std::string ReadFile(const fs::path& path, bool* ok) {
  std::ifstream in(path, std::ios::binary);
  *ok = static_cast<bool>(in);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

bool StartsWith(const std::string& text, const std::string& prefix) {
  return text.compare(0, prefix.size(), prefix) == 0;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsTestName(const std::string& name) {
  return !name.empty() && std::all_of(name.begin(), name.end(),
                                      [](unsigned char c) { return std::isalnum(c) || c == '_'; });
}

// The message of a table row "| `text` | ... |", or "" for another line.
std::string RowMessage(const std::string& line) {
  if (!StartsWith(line, "| `")) return "";
  size_t end = line.find("` |", 3);
  return end == std::string::npos ? "" : line.substr(3, end - 3);
}

Manual ReadManual() {
  Manual manual;
  bool ok;
  std::string text = ReadFile(WOX_REFERENCE_MANUAL, &ok);
  if (!ok) {
    manual.faults.push_back(std::string("cannot read ") + WOX_REFERENCE_MANUAL);
    return manual;
  }
  std::vector<std::string> lines = Lines(text);
  std::set<std::string> names;
  bool inMessages = false;
  for (size_t i = 0; i < lines.size(); ++i) {
    const std::string& line = lines[i];
    int number = static_cast<int>(i + 1);
    if (StartsWith(line, "## ")) inMessages = line == kMessagesHeading;
    if (inMessages && !RowMessage(line).empty()) {
      manual.messages.push_back(RowMessage(line));
      manual.messageLines.push_back(number);
    }
    if (!StartsWith(line, "```")) continue;
    // Any fenced block is passed over whole; only example blocks are kept.
    size_t close = i + 1;
    while (close < lines.size() && lines[close] != "```") ++close;
    if (close == lines.size()) {
      manual.faults.push_back("line " + std::to_string(number) + ": block is not closed");
      break;
    }
    if (StartsWith(line, kExampleFence)) {
      Example example;
      example.line = number;
      std::istringstream words(line.substr(strlen(kExampleFence)));
      words >> example.name;
      if (line.size() > strlen(kExampleFence) && line[strlen(kExampleFence)] != ' ') {
        example.name.clear();
      }
      if (!IsTestName(example.name) || !names.insert(example.name).second) {
        manual.faults.push_back("line " + std::to_string(number) +
                                ": an example needs a name of its own (letters, digits, _)");
      }
      for (size_t j = i + 1; j < close; ++j) example.text += lines[j] + "\n";
      manual.examples.push_back(example);
    }
    i = close;
  }
  if (manual.examples.empty()) manual.faults.push_back("no wox-example blocks found");
  return manual;
}

const Manual& TheManual() {
  static const Manual manual = ReadManual();
  return manual;
}

// The case file for an example: its text, with the default arguments in
// front when it names none.
std::string CaseText(const Example& example) {
  for (const std::string& line : Lines(example.text)) {
    if (StartsWith(line, "--- ")) break;
    if (StartsWith(line, "args:")) return example.text;
  }
  return std::string(kDefaultArgs) + "\n" + example.text;
}

struct HarnessRun {
  int status = -1;  // exit code, or -1 when it did not run or end normally
  std::string output;
};

// Runs the harness on a directory that holds one case file.
HarnessRun RunHarness(const std::string& name, const std::string& caseText) {
  HarnessRun run;
  const char* tmp = getenv("TMPDIR");
  std::string pattern =
      (fs::path(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") / ("wox-doc-" + name + "-XXXXXX"))
          .string();
  if (mkdtemp(pattern.data()) == nullptr) {
    run.output = "cannot make a directory for the case: " + std::string(strerror(errno));
    return run;
  }
  fs::path dir = pattern;
  fs::path caseDir = dir / "cases";
  std::error_code ec;
  fs::create_directory(caseDir, ec);
  {
    std::ofstream out(caseDir / (name + ".case"), std::ios::binary);
    out << caseText;
  }
  std::string outputPath = (dir / "harness.out").string();
  // The harness reads the examples' mtime: lines in its own time zone, and
  // the times the manual shows are in UTC.
  Launch launch;
  launch.binary = WOX_E2E_HARNESS;
  // The harness's scratch goes below the directory removed here, so that a
  // case that fails on purpose leaves nothing behind.
  launch.environment = EnvironmentWithout(
      {"TMPDIR"}, {"WOX_E2E_CASES_DIR=" + caseDir.string(), "TZ=UTC", "TMPDIR=" + dir.string()});
  launch.stdoutPath = outputPath;
  launch.stderrPath = outputPath;
  run.status = ExitCodeOf(RunProcess(launch));
  bool ok;
  run.output = ReadFile(outputPath, &ok);
  fs::remove_all(dir, ec);
  return run;
}

// A harness run that passed ran exactly this one case and passed it.
bool Passed(const HarnessRun& run) {
  return run.status == 0 && run.output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

class ExampleTest : public testing::Test {
 public:
  explicit ExampleTest(const Example& example) : example_(example) {}
  void TestBody() override {
    HarnessRun run = RunHarness(example_.name, CaseText(example_));
    if (!Passed(run)) {
      ADD_FAILURE_AT(WOX_REFERENCE_MANUAL, example_.line)
          << "example \"" << example_.name << "\" (manual line " << example_.line
          << ") does not match wox\n"
          << run.output;
    }
  }

 private:
  Example example_;
};

TEST(DocManual, IsWellFormed) {
  for (const std::string& fault : TheManual().faults)
    ADD_FAILURE() << WOX_REFERENCE_MANUAL << ": " << fault;
}

// The examples' check is only worth something if a wrong output fails it:
// the first example with an output file, given a line wox does not write.
TEST(DocManual, WrongExampleOutputFails) {
  for (const Example& example : TheManual().examples) {
    std::string text = CaseText(example);
    size_t expect = text.find("\n--- expect ");
    if (expect == std::string::npos) continue;
    size_t body = text.find('\n', expect + 1);
    ASSERT_NE(body, std::string::npos);
    text.insert(body + 1, "a line that wox never wrote\n");
    HarnessRun run = RunHarness(example.name + "_wrong", text);
    EXPECT_NE(run.status, 0) << "a wrong output passed:\n" << run.output;
    EXPECT_NE(run.output.find("differs"), std::string::npos) << run.output;
    return;
  }
  FAIL() << "no example has an output file";
}

// Messages, compared with every filled-in part as one kFilled character and
// without the line ends and blanks around them.
std::string Trimmed(const std::string& text) {
  size_t first = text.find_first_not_of(" \n");
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(" \n") - first + 1);
}

// A format as printed: conversions filled in, "%s: " at the start being
// the program name.
std::string NormalFormat(const std::string& format) {
  std::string text = Trimmed(format);
  if (StartsWith(text, "%s: ")) text = "wox: " + text.substr(4);
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      ++i;
    } else {
      size_t j = i + 1;
      while (j < text.size() && strchr("-+ #0123456789.*lhz", text[j]) != nullptr) ++j;
      out += kFilled;
      i = j;
    }
  }
  return out;
}

// A message as the manual writes it: each <placeholder> filled in.
std::string NormalManualMessage(const std::string& message) {
  std::string out;
  for (size_t i = 0; i < message.size(); ++i) {
    size_t close = message[i] == '<' ? message.find('>', i) : std::string::npos;
    bool placeholder = close != std::string::npos && close > i + 1 &&
                       std::all_of(message.begin() + static_cast<long>(i) + 1,
                                   message.begin() + static_cast<long>(close),
                                   [](char c) { return (c >= 'a' && c <= 'z') || c == ' '; });
    if (placeholder) {
      out += kFilled;
      i = close;
    } else {
      out += message[i];
    }
  }
  return Trimmed(out);
}

struct SourceStrings {
  std::set<std::string> all;      // every string literal (adjacent ones joined)
  std::set<std::string> printed;  // the literals inside message and HostPrint calls
  std::map<std::string, std::string> where;
};

// Reads the string literals of a C++ source: comments and character
// literals are passed over, adjacent literals are joined, escapes decoded.
void ScanSource(const fs::path& path, SourceStrings* strings) {
  bool ok;
  std::string code = ReadFile(path, &ok);
  std::string literal;
  bool haveLiteral = false;
  int callDepth = -1;  // paren depth at which a printing call opened, or -1
  int depth = 0;
  std::string identifier;  // the last word, while only blanks followed it
  bool wordEnded = false;
  auto finishLiteral = [&]() {
    if (!haveLiteral) return;
    strings->all.insert(NormalFormat(literal));
    if (callDepth >= 0) {
      strings->printed.insert(NormalFormat(literal));
      strings->where.emplace(NormalFormat(literal), path.filename().string());
    }
    literal.clear();
    haveLiteral = false;
  };
  for (size_t i = 0; i < code.size(); ++i) {
    char c = code[i];
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      i = code.find('\n', i);
      if (i == std::string::npos) break;
      continue;
    }
    if (c == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      i = code.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
      continue;
    }
    if (c == '\'') {
      for (++i; i < code.size() && code[i] != '\''; ++i) {
        if (code[i] == '\\') ++i;
      }
      identifier.clear();
      continue;
    }
    if (c == '"') {
      haveLiteral = true;
      for (++i; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] != '\\') {
          literal += code[i];
          continue;
        }
        char escaped = code[++i];
        literal += escaped == 'n' ? '\n' : escaped == 't' ? '\t' : escaped;
      }
      identifier.clear();
      continue;
    }
    if (std::isspace(static_cast<unsigned char>(c))) {
      wordEnded = !identifier.empty();
      continue;
    }
    finishLiteral();
    if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
      if (wordEnded) identifier.clear();
      wordEnded = false;
      identifier += c;
      continue;
    }
    wordEnded = false;
    if (c == '(') {
      if (callDepth < 0 && (identifier == "PrintMessage" || identifier == "PrintFileMessage" ||
                            identifier == "PrintMessageAt" || identifier == "PrintMessageAtPlace" ||
                            identifier == "HostPrint")) {
        callDepth = depth;
      }
      ++depth;
    } else if (c == ')') {
      --depth;
      if (depth == callDepth) callDepth = -1;
    }
    identifier.clear();
  }
  finishLiteral();
}

SourceStrings ScanSources() {
  SourceStrings strings;
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(WOX_SOURCE_DIR, ec)) {
    // The banner and the usage text are shown whole in the manual's examples.
    if (entry.path().extension() == ".cpp" && entry.path().filename() != "banner.cpp") {
      ScanSource(entry.path(), &strings);
    }
  }
  return strings;
}

// Literals in printing calls that are not messages of their own: the
// pieces a message is printed with, and empty texts.
bool IsMessagePiece(const std::string& text) {
  std::string letters;
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) letters += c;
  }
  return letters.empty() || text == std::string(1, kFilled) + " line " + kFilled + ":";
}

TEST(DocMessages, EveryPrintedMessageIsInTheManual) {
  SourceStrings strings = ScanSources();
  ASSERT_FALSE(strings.printed.empty()) << "no messages found in " << WOX_SOURCE_DIR;
  std::set<std::string> documented;
  for (const std::string& message : TheManual().messages) {
    documented.insert(NormalManualMessage(message));
  }
  for (const std::string& printed : strings.printed) {
    if (IsMessagePiece(printed) || documented.count(printed) > 0) continue;
    std::string shown = printed;
    std::replace(shown.begin(), shown.end(), kFilled, '#');
    ADD_FAILURE() << "message of " << strings.where[printed] << " is not in the manual's "
                  << kMessagesHeading << " tables: \"" << shown << "\" (# is a filled-in part)";
  }
}

TEST(DocMessages, EveryMessageInTheManualIsPrinted) {
  SourceStrings strings = ScanSources();
  const Manual& manual = TheManual();
  ASSERT_FALSE(manual.messages.empty()) << "no message rows under " << kMessagesHeading;
  for (size_t i = 0; i < manual.messages.size(); ++i) {
    if (strings.all.count(NormalManualMessage(manual.messages[i])) == 0) {
      ADD_FAILURE_AT(WOX_REFERENCE_MANUAL, manual.messageLines[i])
          << "the manual lists a message that no source holds: \"" << manual.messages[i] << "\"";
    }
  }
}

// Registered before main: gtest_main runs whatever is registered by then.
int RegisterExamples() {
  std::set<std::string> registered;
  for (const Example& example : TheManual().examples) {
    // DocManual.IsWellFormed reports the names that are bad or taken twice.
    if (!IsTestName(example.name) || !registered.insert(example.name).second) continue;
    testing::RegisterTest("DocExamples", example.name.c_str(), nullptr, nullptr,
                          WOX_REFERENCE_MANUAL, example.line,
                          [example]() -> testing::Test* { return new ExampleTest(example); });
  }
  return 0;
}

const int registered = RegisterExamples();

}  // namespace
