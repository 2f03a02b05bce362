// String and path helpers: bounded copy, duplicates, the tokenizer, file-name
// parts, '\' conversion, file existence and name comparison.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/strings.h"
#include "support/suballoc.h"

namespace {

namespace fs = std::filesystem;

// The pool has to be running before the tests, because DuplicateString and ConvertDirDelimiter
// return strings that are released with FreeMemory.
class StringsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
};

TEST_F(StringsTest, StringCopyCutsAndFillsWithZeros) {
  struct Case {
    const char* source;
    size_t size;
    const char* expected;
  };
  const Case cases[] = {
      {"abc", 8, "abc"},
      {"abcdef", 4, "abc"},
      {"abc", 4, "abc"},
      {"abc", 1, ""},
  };
  for (const Case& c : cases) {
    char buffer[10];
    // The filler shows which bytes were written. The sizes in the table stay below the buffer's
    // ten bytes, so there is a filler byte left behind the size to check.
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(StringCopy(buffer, c.source, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected);
    // Everything from the terminator up to the size must be zero: for "abc" with size 8 that is
    // bytes 3 to 7, and byte 8 must still be 'x'.
    for (size_t i = std::strlen(c.expected); i < c.size; ++i) EXPECT_EQ(buffer[i], 0) << i;
    EXPECT_EQ(buffer[c.size], 'x') << "wrote past the size";
  }
}

// Cut as StringCopy cuts, and nothing written behind the terminator.
TEST_F(StringsTest, CopyStringCutStopsAtTheTerminator) {
  struct Case {
    const char* source;
    size_t size;
    const char* expected;
  };
  // The size counts the terminator, so size 4 leaves room for three characters and size 1 for
  // none. A null source is copied as an empty text.
  const Case cases[] = {
      {"abc", 8, "abc"}, {"abcdef", 4, "abc"}, {"abc", 4, "abc"},
      {"abc", 1, ""},    {nullptr, 5, ""},     {"", 3, ""},
  };
  for (const Case& c : cases) {
    char buffer[10];
    std::memset(buffer, 'x', sizeof buffer);
    EXPECT_EQ(CopyStringCut(buffer, c.source, c.size), buffer);
    EXPECT_STREQ(buffer, c.expected);
    // Here lies the difference from StringCopy: for "abc" with size 8 only bytes 0 to 3 are
    // written, and bytes 4 to 9 keep the filler.
    for (size_t i = std::strlen(c.expected) + 1; i < sizeof buffer; ++i) {
      EXPECT_EQ(buffer[i], 'x') << i;
    }
  }
  char untouched = 'x';
  // With size 0 there is no room even for a terminator, so nothing may be written.
  CopyStringCut(&untouched, "abc", 0);
  EXPECT_EQ(untouched, 'x');
}

TEST_F(StringsTest, DuplicateStringMakesATrackedCopy) {
  const char text[] = "copy me";
  char* copy = DuplicateString(text);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy, text);
  EXPECT_STREQ(copy, text);
  // The tracked size includes the terminator: seven characters and a zero make 8.
  EXPECT_EQ(GetMemorySize(copy), sizeof text);
  FreeMemory(copy, "test");
  EXPECT_EQ(DuplicateString(nullptr), nullptr);
  // Makes the next allocation fail, which must come back as null. The setting is shared by the
  // whole pool, so it is switched off again for the tests that follow.
  SetPoolFailAfter(1);
  EXPECT_EQ(DuplicateString(text), nullptr);
  SetPoolFailAfter(0);
}

TEST_F(StringsTest, TokenizerSplitsInPlace) {
  struct Case {
    const char* text;
    const char* delimiters;
    std::vector<std::string> tokens;
  };
  // Each delimiter ends a token, so a text with n of them gives n + 1 tokens, empty ones included:
  // "a,b," gives "a", "b" and "". A text without any is one token, even when it is empty.
  const Case cases[] = {
      {"a,b,c", ",", {"a", "b", "c"}},
      {"a,,b", ",", {"a", "", "b"}},
      {"a,b,", ",", {"a", "b", ""}},
      {",a", ",", {"", "a"}},
      {",", ",", {"", ""}},
      {"abc", ",", {"abc"}},
      {"", ",", {""}},
      {"x y;z", " ;", {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    // The tokenizer works in the text itself, so it gets a writable copy and not the literal.
    std::string text = c.text;
    StringTokenizer tokenizer;
    std::vector<std::string> tokens;
    for (char* token = StringFirstToken(&tokenizer, text.data(), c.delimiters); token;
         token = StringNextToken(&tokenizer)) {
      EXPECT_GE(token, text.data());
      // Equality is allowed because an empty last token, as in "a,b,", points at the text's
      // terminator.
      EXPECT_LE(token, text.data() + text.size());
      tokens.push_back(token);
    }
    EXPECT_EQ(tokens, c.tokens) << c.text;
  }
}

TEST_F(StringsTest, FindFilenamePointsIntoThePath) {
  struct Case {
    const char* path;
    size_t offset;  // of the file name in the path
  };
  // Both kinds of separator count, and the last one decides: in "dir\sub/file.txt" it is at 7, so
  // the name starts at 8.
  const Case cases[] = {
      {"dir\\sub/file.txt", 8},
      {"a\\b", 2},
      {"file.txt", 0},
      {"dir\\", 4},   // ends in a separator: empty text
      {"\\file", 0},  // a separator in the first place does not count
      {"/", 0},
      {"c:\\x\\y.gif", 5},
      {"", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(FindFilename(c.path), c.path + c.offset) << c.path;
  EXPECT_EQ(FindFilename(nullptr), nullptr);
}

TEST_F(StringsTest, ConvertDirDelimiterTurnsSlashesIntoBackslashes) {
  struct Case {
    const char* path;
    const char* expected;
  };
  const Case cases[] = {
      {"a/b\\c/d", "a\\b\\c\\d"},
      {"/root/", "\\root\\"},
      {"plain", "plain"},
      {"", ""},
  };
  for (const Case& c : cases) {
    // The result is a new string, also when there was nothing to convert, and has to be released
    // by the caller.
    char* copy = ConvertDirDelimiter(c.path);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, c.path);
    EXPECT_STREQ(copy, c.expected);
    FreeMemory(copy, "test");
  }
  EXPECT_EQ(ConvertDirDelimiter(nullptr), nullptr);
}

TEST_F(StringsTest, FileExistsInEitherNameForm) {
  // mkdtemp replaces the six X characters in place, so the pattern must be a writable string,
  // which afterwards holds the directory's name.
  std::string pattern = (fs::temp_directory_path() / "wox-strings-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  fs::path dir = pattern;
  fs::create_directory(dir / "inc");
  std::ofstream(dir / "inc" / "here.txt") << "x";
  std::string base = dir.string();
  EXPECT_EQ(FileExists((base + "/inc/here.txt").c_str()), 1);
  EXPECT_EQ(FileExists((base + "\\inc\\here.txt").c_str()), 1);
  EXPECT_EQ(FileExists((base + "\\inc\\gone.txt").c_str()), 0);
  EXPECT_EQ(FileExists(nullptr), 0);
  fs::remove_all(dir);
}

TEST_F(StringsTest, NamesEqualFoldsOnlyAsciiLetters) {
  struct Case {
    const char* a;
    const char* b;
    int equal;
  };
  // '@' and '`', '[' and '{', and the bytes 0xC4 and 0xE4 differ only in the bit 0x20, just as
  // upper and lower case letters do. A comparison that ignored that bit without checking for a
  // letter would call them equal.
  const Case cases[] = {
      {"Body", "bODY", 1}, {"", "", 1},         {"abc", "abd", 0},
      {"abc", "abcd", 0},  {"abcd", "abc", 0},  {"@", "`", 0},
      {"[", "{", 0},       {"\xC4", "\xE4", 0}, {"a1_Z", "A1_z", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(NamesEqual(c.a, c.b), c.equal) << c.a << " " << c.b;
}

// A start of letters, or '/' and a letter, decides; any other start is
// left to a parse, whatever the name.
TEST_F(StringsTest, MayBeTaggedLooksAtTheLettersTheTagStartsWith) {
  struct Case {
    const char* text;
    const char* name;
    int may;
  };
  // A 1 means only that the tag cannot be ruled out: "ifx" gets it for "IF" because it starts with
  // the same letters. A 0 has to be certain, so " strong" gets 1, as it starts with a space and
  // not with a letter.
  const Case cases[] = {
      {"IF A", "IF", 1},        {"if", "IF", 1},      {"ifx", "IF", 1},     {"a href=x", "IF", 0},
      {"/a", "IF", 0},          {"/a", "/IF", 0},     {"/If", "/IF", 1},    {"IF", "/IF", 0},
      {" strong", "IF", 1},     {"\tb", "IF", 1},     {"", "IF", 1},        {"/", "/IF", 1},
      {"/ a", "/IF", 1},        {"1x", "ELSE", 1},    {"\"x\"", "ELSE", 1}, {"block X", "BLOCK", 1},
      {"Def NAME=x", "DEF", 1}, {"strong", "DEF", 0}, {"/x", "/", 0},       {"x", "", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MayBeTagged(c.text, c.name), c.may) << '"' << c.text << "\" " << c.name;
  }
}

// One edit of any kind, at the start, inside and at the end, in either
// order of the two names; two edits, or none, are not one.
TEST_F(StringsTest, NamesOneEditApartTakesEachKindOfEditOnce) {
  struct Case {
    const char* a;
    const char* b;
    int apart;
  };
  // A swap of two neighbours counts as one edit, so "ESLE" is one away from "ELSE", while "FLEI"
  // needs two to become "FILE". Case is folded first, so "Set" and "SET" have no edit between them
  // and give 0.
  const Case cases[] = {
      {"FIEL", "FILE", 1}, {"SETT", "SET", 1},   {"ST", "SET", 1},      {"XSET", "SET", 1},
      {"SEX", "SET", 1},   {"ESLE", "ELSE", 1},  {"lbock", "BLOCK", 1}, {"/fi", "/IF", 1},
      {"Set", "SET", 0},   {"", "", 0},          {"", "A", 1},          {"FLIE", "FILE", 1},
      {"FLEI", "FILE", 0}, {"SETTT", "SET", 0},  {"TSE", "SET", 0},     {"DEF", "UNDEF", 0},
      {"OPTX", "OPTY", 1}, {"ABCD", "ABDCX", 0}, {"IF", "FI", 1},       {"A", "B", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NamesOneEditApart(c.a, std::strlen(c.a), c.b, std::strlen(c.b)), c.apart)
        << c.a << " " << c.b;
    EXPECT_EQ(NamesOneEditApart(c.b, std::strlen(c.b), c.a, std::strlen(c.a)), c.apart)
        << c.b << " " << c.a;
  }
}

// What a sandboxed run may delete: names below the current directory only.
TEST_F(StringsTest, PathBelowTheCurrentDirectory) {
  struct Case {
    const char* path;
    int below;
  };
  // A ".." between separators refuses the name even where the path would stay below: "sub\..\a"
  // leads to "a" and still gives 0. Dots inside a name, as in "a..b", do no harm.
  const Case cases[] = {
      {"a.htm", 1},       {"sub/a.htm", 1},  {"sub\\a.htm", 1}, {"a..b", 1},     {"../a.htm", 0},
      {"sub/../../a", 0}, {"sub\\..\\a", 0}, {"/tmp/a", 0},     {"\\tmp\\a", 0}, {"..", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(IsPathBelowCurrentDirectory(c.path), c.below) << c.path;
  EXPECT_EQ(IsPathBelowCurrentDirectory(nullptr), 0);
}

}  // namespace
