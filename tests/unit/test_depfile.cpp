/*
 * Checks which file names may be written into a dependency file that make and ninja both read, and
 * how. A table drives EscapeDepfileName directly, one name and role at a time. The fixture's cases
 * note made-up names in a page record, run CheckDepfileNames or WriteDepfile over it inside
 * CaptureConsole, and compare the printed line and the result, 1 for success and 0 for refusal.
 * Each of these cases starts its result at the opposite of the first value it expects, so a call
 * that did not happen would fail.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/capture.h"
#include "common/scratch.h"
#include "driver/depfile.h"
#include "driver/record.h"
#include "platform/console.h"
#include "support/suballoc.h"

namespace {

// One name, the role it plays in a rule, and what must come of it. escaped is null for a refused
// name, because the test then compares no text.
struct EscapeCase {
  const char* name;
  DepfileRole role;
  DepfileEscape result;
  const char* escaped;  // when written
};

constexpr DepfileRole T = DEPFILE_TARGET;
constexpr DepfileRole P = DEPFILE_PREREQUISITE;

// The role is part of the case: "x:" and ".PHONY" appear once as a target and once as a
// prerequisite, with opposite results. In "odd#$:name.inc" the '#' and the ':' get a backslash
// while the '$' is doubled, and in "lib\part.inc" the backslash is turned into '/'.
const EscapeCase ESCAPE_CASES[] = {
    {"page.src", P, DEPFILE_ESCAPED, "page.src"},
    {"my part.inc", P, DEPFILE_ESCAPED, "my\\ part.inc"},
    {" lead", P, DEPFILE_ESCAPED, "\\ lead"},
    {"odd#$:name.inc", P, DEPFILE_ESCAPED, "odd\\#$$\\:name.inc"},
    {"$$", T, DEPFILE_ESCAPED, "$$$$"},
    {"lib\\part.inc", P, DEPFILE_ESCAPED, "lib/part.inc"},
    {"photo (1).jpg", P, DEPFILE_ESCAPED, "photo\\ (1).jpg"},
    {"!+,-.@_{}~]x[", P, DEPFILE_ESCAPED, "!+,-.@_{}~]x["},
    {"\xc3\xa9t\xc3\xa9\xff.inc", P, DEPFILE_ESCAPED, "\xc3\xa9t\xc3\xa9\xff.inc"},
    // A '%' is a pattern in a target only.
    {"50%.inc", P, DEPFILE_ESCAPED, "50%.inc"},
    {"50%.htm", T, DEPFILE_UNSAFE, nullptr},
    // A last ':' or blank fits a target (a ':' follows), not a prerequisite.
    {"x:", T, DEPFILE_ESCAPED, "x\\:"},
    {"x:", P, DEPFILE_UNSAFE, nullptr},
    {"x ", T, DEPFILE_ESCAPED, "x\\ "},
    {"x ", P, DEPFILE_UNSAFE, nullptr},
    // Bytes with no escape that both undo.
    {"page.src;touch${IFS}PWNED;true", P, DEPFILE_UNSAFE, nullptr},
    {"page.src;x", T, DEPFILE_UNSAFE, nullptr},
    {"a\nb", P, DEPFILE_UNSAFE, nullptr},
    {"a\tb", T, DEPFILE_UNSAFE, nullptr},
    {"a\rb", P, DEPFILE_UNSAFE, nullptr},
    {"a\x01", P, DEPFILE_UNSAFE, nullptr},
    {"a\x7f", P, DEPFILE_UNSAFE, nullptr},
    {"a|b", P, DEPFILE_UNSAFE, nullptr},
    {"a=b", T, DEPFILE_UNSAFE, nullptr},
    {"star*.inc", P, DEPFILE_UNSAFE, nullptr},
    {"a?b", P, DEPFILE_UNSAFE, nullptr},
    {"a\"b", P, DEPFILE_UNSAFE, nullptr},
    {"a'b", P, DEPFILE_UNSAFE, nullptr},
    {"a&b", T, DEPFILE_UNSAFE, nullptr},
    {"a<b", P, DEPFILE_UNSAFE, nullptr},
    {"a>b", P, DEPFILE_UNSAFE, nullptr},
    {"a^b", P, DEPFILE_UNSAFE, nullptr},
    {"a`b", P, DEPFILE_UNSAFE, nullptr},
    // Shapes make reads as something else.
    {"~/x.inc", P, DEPFILE_UNSAFE, nullptr},
    {".//~x.inc", P, DEPFILE_UNSAFE, nullptr},
    {"x~", P, DEPFILE_ESCAPED, "x~"},
    {"-lzz", P, DEPFILE_UNSAFE, nullptr},
    {"./-lzz", T, DEPFILE_UNSAFE, nullptr},
    {"-x", P, DEPFILE_ESCAPED, "-x"},
    {"x-lzz", P, DEPFILE_ESCAPED, "x-lzz"},
    {"lib(m.o)", P, DEPFILE_UNSAFE, nullptr},
    {"b)", T, DEPFILE_UNSAFE, nullptr},
    {"a(b", P, DEPFILE_ESCAPED, "a(b"},
    {"d)e", P, DEPFILE_ESCAPED, "d)e"},
    {"q[r]s", P, DEPFILE_UNSAFE, nullptr},
    {".PHONY", T, DEPFILE_UNSAFE, nullptr},
    {"./.SECONDEXPANSION", T, DEPFILE_UNSAFE, nullptr},
    {".PHONY", P, DEPFILE_ESCAPED, ".PHONY"},
    {".Phony", T, DEPFILE_ESCAPED, ".Phony"},
    {"", P, DEPFILE_UNSAFE, nullptr},
};

TEST(DepfileEscape, NamesAreEscapedOrRefused) {
  for (const EscapeCase& c : ESCAPE_CASES) {
    char escaped[64];
    // Gives the buffer a known string, so that a call which reports success without writing fails
    // the comparison instead of reading bytes that were never set.
    std::strcpy(escaped, "untouched");
    // Names the role as well as the name in a failure, since some names occur in the table under
    // both roles.
    SCOPED_TRACE(std::string(c.role == T ? "target " : "prerequisite ") + c.name);
    ASSERT_EQ(EscapeDepfileName(c.name, c.role, escaped, sizeof escaped), c.result);
    if (c.result == DEPFILE_ESCAPED) {
      EXPECT_STREQ(escaped, c.escaped);
    }
  }
}

// The size passed in is what counts, not that of the buffer. "abc" needs 4 bytes with its closing
// NUL, so 4 is enough and 3 is not.
TEST(DepfileEscape, TooLongIsToldFromUnsafe) {
  char escaped[8];
  EXPECT_EQ(EscapeDepfileName("abc", P, escaped, 4), DEPFILE_ESCAPED);
  EXPECT_STREQ(escaped, "abc");
  EXPECT_EQ(EscapeDepfileName("abc", P, escaped, 3), DEPFILE_TOO_LONG);
  // The escape counts: "a\ b" and its end take 5 bytes.
  EXPECT_EQ(EscapeDepfileName("a b", P, escaped, 4), DEPFILE_TOO_LONG);
  EXPECT_EQ(EscapeDepfileName("a b", P, escaped, 5), DEPFILE_ESCAPED);
  // The '$' is doubled, so "a$$" and its end take 4 bytes, one more than given.
  EXPECT_EQ(EscapeDepfileName("a$", P, escaped, 3), DEPFILE_TOO_LONG);
  // An unsafe name is unsafe whatever the room.
  EXPECT_EQ(EscapeDepfileName("a;b", P, escaped, 2), DEPFILE_UNSAFE);
}

// Holds a page record that the cases fill through Note, and the inputs that point to it. The
// memory pool must be ready before the record is set up, and TearDown goes the other way: the
// record is freed while the pool still exists.
class DepfileNamesTest : public ScratchDirectoryTest {
 protected:
  DepfileNamesTest() : ScratchDirectoryTest("depfile") {}
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    InitializeMemoryPool();
    InitializePageRecord(&record);
  }
  void TearDown() override {
    FreePageRecord(&record);
    ReleaseMemoryPool();
    ScratchDirectoryTest::TearDown();
  }
  // Names of regular files the page reached in its directory, as the host
  // gives them ('/' for '\').
  void Note(const std::vector<std::string>& names) {
    HostFileStamp stamp = {};
    stamp.regular = true;
    // Takes each name by value, because the loop rewrites its backslashes before the name is
    // noted.
    for (std::string name : names) {
      for (char& c : name) c = c == '\\' ? '/' : c;
      // Names are recorded with the directory in front, "/site/a.src" for "a.src". The same
      // directory is in inputs, and the names come back without it in the messages and in the
      // written file.
      NoteRecordAccess(&record, (std::string(DIRECTORY) + name).c_str(), &stamp);
    }
    // Stops Note alone when it fails; the calling case runs on, already marked as failed.
    ASSERT_FALSE(record.incomplete);
  }
  static constexpr const char* DIRECTORY = "/site/";
  PageRecord record;
  // Keeps the address of record, not a copy, so names noted later in a case are seen by the calls
  // that follow.
  DepfileInputs inputs = {&record, DIRECTORY, "/site/a.htm", nullptr};
};

// Begins with the quote that closes the name, so an expected message is the opening words, the
// name as shown, and this end.
constexpr const char* UNSAFE_END =
    "\" cannot be written into a dependency file for make and ninja\n";

TEST_F(DepfileNamesTest, CheckPassesNamesThatCanBeWritten) {
  // The second and third names need escapes but can be written, so the check has to pass them
  // without a word.
  Note({"a.src", "my part.inc", "odd#$:name.inc"});
  int result = 0;
  EXPECT_EQ(CaptureConsole([&] { result = CheckDepfileNames("a.htm", "wox.def", &inputs, ""); }),
            "");
  EXPECT_EQ(result, 1);
}

TEST_F(DepfileNamesTest, CheckNamesTheFirstNameThatCannotBeWritten) {
  // Two names are unsafe, and the message must give the first alone. It has to stay on one line:
  // the line end shows as \n, the byte 1 as \x01, the tab as \t and the quote behind a backslash.
  // The '/' in "c/d" comes from Note.
  Note({"a.src", "a\nb\x01\"c\\d\t.inc", "x;y.inc"});
  int result = 1;
  EXPECT_EQ(CaptureConsole([&] { result = CheckDepfileNames("a.htm", nullptr, &inputs, ""); }),
            std::string("wox: the name \"a\\nb\\x01\\\"c/d\\t.inc") + UNSAFE_END);
  EXPECT_EQ(result, 0);
}

TEST_F(DepfileNamesTest, CheckCoversTheOutputAndTheDefaultFile) {
  Note({"a.src"});
  int result = 1;
  // The page's own output is checked as a target, where a '%' is refused; as a prerequisite the
  // same byte would pass.
  EXPECT_EQ(CaptureConsole([&] { result = CheckDepfileNames("50%.htm", nullptr, &inputs, ""); }),
            std::string("wox: the name \"50%.htm") + UNSAFE_END);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(
      CaptureConsole([&] { result = CheckDepfileNames("a.htm", "/home/a|b.def", &inputs, ""); }),
      std::string("wox: the name \"/home/a|b.def") + UNSAFE_END);
  EXPECT_EQ(result, 0);
}

TEST_F(DepfileNamesTest, CheckLooksAtTheNameBehindThePrefix) {
  // A '~' is refused at the start of a name. Behind the prefix the name becomes "sub/~x.inc",
  // where it is harmless, while the empty prefix of the second call leaves it in front.
  Note({"~x.inc"});
  int result = 0;
  EXPECT_EQ(CaptureConsole([&] { result = CheckDepfileNames("a.htm", nullptr, &inputs, "sub/"); }),
            "");
  EXPECT_EQ(result, 1);
  EXPECT_EQ(CaptureConsole([&] { result = CheckDepfileNames("a.htm", nullptr, &inputs, ""); }),
            std::string("wox: the name \"~x.inc") + UNSAFE_END);
  EXPECT_EQ(result, 0);
}

TEST_F(DepfileNamesTest, CheckRefusesANameTooLong) {
  std::string name(9000, 'n');
  Note({"a.src"});
  int result = 1;
  std::string printed =
      CaptureConsole([&] { result = CheckDepfileNames(name.c_str(), nullptr, &inputs, ""); });
  EXPECT_EQ(result, 0);
  // Shown cut, on one line.
  EXPECT_EQ(printed.rfind("wox: the name \"nnn", 0), 0u) << printed;
  EXPECT_NE(printed.find("n...\" is too long for a dependency file\n"), std::string::npos);
  // The name has 9000 letters, so a message below 1100 bytes proves that it was cut.
  EXPECT_LT(printed.size(), 1100u);
}

TEST_F(DepfileNamesTest, WriteRefusesAnUnsafeNameAndWritesNothing) {
  Note({"a.src", "x;y.inc"});
  int result = 1;
  EXPECT_EQ(CaptureConsole([&] {
              result = WriteDepfile("a.htm.d", "a.htm.d", nullptr, "a.htm", nullptr, &inputs, "");
            }),
            std::string("wox: the name \"x;y.inc") + UNSAFE_END);
  EXPECT_EQ(result, 0);
  EXPECT_EQ(CaptureConsole([&] {
              // Here the output's own name is the unsafe one. Its line end is shown as \n, so the
              // message stays on a single line.
              result = WriteDepfile("b.d", "b.d", nullptr, "b\n.htm", nullptr, &inputs, "");
            }),
            std::string("wox: the name \"b\\n.htm") + UNSAFE_END);
  EXPECT_EQ(result, 0);
  std::vector<std::string> left;
  // Looks at the whole directory, so a temporary file left behind would be noticed as well.
  // console.txt is passed over, as it belongs to the capture and not to the writer.
  for (const auto& entry : std::filesystem::directory_iterator(".")) {
    if (entry.path().filename() != "console.txt") left.push_back(entry.path().filename());
  }
  // The message is evaluated when the check fails, and then left has at least one entry, so front
  // is not called on an empty vector.
  EXPECT_TRUE(left.empty()) << left.front();
}

TEST_F(DepfileNamesTest, WriteWritesTheEscapedNames) {
  Note({"a.src", "my part.inc"});
  int result = 0;
  EXPECT_EQ(CaptureConsole([&] {
              result = WriteDepfile("a.htm.d", "a.htm.d", nullptr, "a.htm", "wox.def", &inputs, "");
            }),
            "");
  EXPECT_EQ(result, 1);
  // The default file comes before the names from the record, which keep the order in which they
  // were noted. The blank is escaped, and the last name ends its line without a backslash.
  EXPECT_EQ(ReadWholeFile("a.htm.d"), "a.htm: \\\n  wox.def \\\n  a.src \\\n  my\\ part.inc\n");
}

TEST_F(DepfileNamesTest, WriteKeepsItsMessageForANameTooLong) {
  // Each '#' takes two bytes when written, behind a long prefix.
  Note({"a.src", std::string(4000, '#')});
  std::string prefix;
  // The prefix has 200 bytes. The 4000 '#' become 8000 when escaped, so the second name needs 8200
  // bytes, far more than its plain length suggests.
  for (int i = 0; i < 100; ++i) prefix += "d/";
  int result = 1;
  // For a name that is too long the writer reports the dependency file, not the name as
  // CheckDepfileNames does.
  EXPECT_EQ(CaptureConsole([&] {
              result = WriteDepfile("a.htm.d", "a.htm.d", nullptr, "a.htm", nullptr, &inputs,
                                    prefix.c_str());
            }),
            "wox: a name is too long for dependency file \"a.htm.d\"\n");
  EXPECT_EQ(result, 0);
  // The first name, "a.src", would have fitted, so this also shows that no file is left with a
  // part of the rule.
  EXPECT_FALSE(std::filesystem::exists("a.htm.d"));
}

}  // namespace
