// Text files: line ends in both directions, Ctrl-Z, condensing, the null
// file, lines in pieces and formatted output of any length.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/scratch.h"
#include "markup/textfile.h"
#include "support/suballoc.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the stream from translating line ends or stopping at Ctrl-Z on Windows, which
// would hide the very bytes the tests compare. A file that can't be opened reads as an empty
// string.
std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The stream is a temporary, so it is flushed and closed by the end of the statement and the file
// is complete before a test opens it. Writing to an existing path replaces its contents, which
// lets a loop reuse one name.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

uint32_t ReservedBytes() { return GetReservedPool()->totalCapacity; }

class TextFileTest : public ScratchDirectoryTest {
 protected:
  TextFileTest() : ScratchDirectoryTest("textfile") {}
  static void SetUpTestSuite() {
    // A static local runs its initialiser once per process, so the pool is not set up again if the
    // suite is repeated. The comma expression only supplies a value for the bool.
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The pool outlives the single test, so leaks are measured against what is reserved now and
    // not against zero.
    held_ = ReservedBytes();
  }
  void TearDown() override {
    // Every file a test opened must be closed by this point, since an open file may still hold its
    // names in the pool.
    EXPECT_EQ(ReservedBytes(), held_) << "memory left held";
    ScratchDirectoryTest::TearDown();
  }
  // Writes text through PutFileChar one by one, or through PutFileText.
  static std::string Write(const std::string& text, bool condensed, bool asBlock) {
    TextFile file;
    // EXPECT is used because ASSERT returns without a value and cannot compile in a function that
    // returns a string.
    EXPECT_EQ(OpenFile("out", "out.txt", "w", &file), 1);
    if (condensed) SuppressLinefeeds(&file);
    if (asBlock) {
      EXPECT_EQ(PutFileText(&file, text.data(), text.size()), 1);
    } else {
      for (char c : text) EXPECT_EQ(PutFileChar(&file, c), 1);
    }
    // The counters are taken while the file is open; the bytes are read back only after the close,
    // when any output still buffered has reached the disk.
    std::string counters =
        " line " + std::to_string(file.lineNumber) + " column " + std::to_string(file.writeColumn);
    CloseFile(&file);
    return ReadBytes("out.txt") + counters;
  }
  fs::path dir_;
  fs::path home_;
  uint32_t held_ = 0;
};

TEST_F(TextFileTest, OpenKeepsBothNamesAndCloseReleasesThem) {
  fs::create_directory("inc");
  WriteBytes("inc/a.txt", "x");
  TextFile file;
  ASSERT_EQ(OpenFile("Dependency check for a", "inc/a.txt", "r", &file), 1);
  EXPECT_STREQ(file.name, "Dependency check for a");
  // The stored path has its slash turned into a backslash, although the file was opened by the
  // spelling with a slash.
  EXPECT_STREQ(file.filename, "inc\\a.txt");
  // Lines count from 1, columns from 0.
  EXPECT_EQ(file.lineNumber, 1u);
  EXPECT_EQ(file.readColumn, 0u);
  EXPECT_EQ(file.writeColumn, 0u);
  EXPECT_EQ(file.flags, 0u);
  CloseFile(&file);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_EQ(file.filename, nullptr);
  EXPECT_EQ(file.stream, nullptr);
}

TEST_F(TextFileTest, FailedOpenHoldsNothing) {
  WriteBytes("a.txt", "x");
  TextFile file;
  EXPECT_EQ(OpenFile("missing", "missing.txt", "r", &file), 0);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_EQ(file.filename, nullptr);
  // The block of both names cannot be had.
  SetPoolFailAfter(1);
  EXPECT_EQ(OpenFile("a", "a.txt", "r", &file), 0);
  SetPoolFailAfter(0);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_EQ(file.filename, nullptr);
  // No CloseFile came before this: a failed open leaves the caller nothing to release.
  EXPECT_EQ(ReservedBytes(), held_);
}

TEST_F(TextFileTest, LineEndsAreWrittenAsCrLfAndCarriageReturnsDropped) {
  // Both carriage returns vanish and each line feed becomes CR LF, so two line feeds take the line
  // from 1 to 3 and the column back to 0.
  EXPECT_EQ(Write("a\r\nb\rc\n", false, false), "a\r\nbc\r\n line 3 column 0");
  EXPECT_EQ(Write("\r", false, false), " line 1 column 0");
}

TEST_F(TextFileTest, CondensingTurnsRunsOfLineEndsIntoOneBlank) {
  struct Case {
    std::string text;
    bool condensed;
    std::string stored;
  };
  const Case cases[] = {
      {"a\n\n\nb\n", true, "a b  line 5 column 0"},
      {"a\n\n\nb\n", false, "a\r\n\r\n\r\nb\r\n line 5 column 0"},
      {"\n\nx", true, "x line 3 column 1"},
      {"p \t\nq", true, "p \t q line 2 column 1"},
      {"ab\r\r\ncd", true, "ab cd line 2 column 2"},
  };
  for (const Case& c : cases) {
    // Both ways of writing must agree on bytes and counters.
    for (bool asBlock : {false, true}) {
      EXPECT_EQ(Write(c.text, c.condensed, asBlock), c.stored)
          << (asBlock ? "PutFileText " : "PutFileChar ") << c.condensed;
    }
  }
}

TEST_F(TextFileTest, CondensingCanBeSwitchedWhileWriting) {
  TextFile file;
  ASSERT_EQ(OpenFile("out", "out.txt", "w", &file), 1);
  SuppressLinefeeds(&file);
  EXPECT_EQ(file.flags, TEXTFILE_FLAG_CONDENSE);
  // The line end is written as a blank while condensing is on; the one after "b" follows the
  // switch and becomes CR LF.
  PutFileText(&file, "a\n", 2);
  AllowLinefeeds(&file);
  EXPECT_EQ(file.flags, 0u);
  PutFileText(&file, "b\n", 2);
  CloseFile(&file);
  EXPECT_EQ(ReadBytes("out.txt"), "a b\r\n");
}

TEST_F(TextFileTest, ReadingDropsCarriageReturnsCountsLinesAndStopsAtCtrlZ) {
  WriteBytes("in.txt", std::string("one\r\ntwo\r\r\n\x1A") + "hidden\n");
  TextFile file;
  ASSERT_EQ(OpenFile("in", "in.txt", "r", &file), 1);
  std::string text;
  char c;
  while (GetFileChar(&file, &c)) {
    text += c;
    // Checked in mid-line: the dropped carriage return adds nothing to the column, so two
    // characters into the second line it is 2.
    if (text == "one\ntw") {
      EXPECT_EQ(file.lineNumber, 2u);
      EXPECT_EQ(file.readColumn, 2u);
    }
  }
  EXPECT_EQ(text, "one\ntwo\n");
  EXPECT_EQ(file.lineNumber, 3u);
  EXPECT_EQ(file.readColumn, 0u);
  // Reading again after the end must not step past Ctrl-Z into the hidden text.
  EXPECT_EQ(GetFileChar(&file, &c), 0);
  CloseFile(&file);
}

// What reading gives, character by character with the line and column
// after each; the same bytes read from a file and from memory must give
// the same.
std::string ReadAll(TextFile* file) {
  std::string seen;
  char c;
  while (GetFileChar(file, &c)) {
    seen += c;
    seen += "@" + std::to_string(file->lineNumber) + ":" + std::to_string(file->readColumn) + " ";
  }
  // One more read after the loop shows that the end is lasting; "more" would mean that reading
  // resumed.
  return seen + (GetFileChar(file, &c) ? "more" : "end");
}

TEST_F(TextFileTest, MemoryReadsAsAFileOfTheSameBytes) {
  // The cases ending in a carriage return make the reader reach the end of the bytes while it is
  // still skipping.
  const std::string cases[] = {
      "",
      "one line",
      "one\r\ntwo\r\r\n\x1Ahidden\n",
      "\r\r\rstarts with carriage returns",
      "ends with one\r",
      "\r",
      "\n\n\n",
      "a\rb\rc\r\n\r\nd",
      "\x1A",
      "abc\ndefgh\n\nij",
  };
  for (const std::string& bytes : cases) {
    WriteBytes("in.txt", bytes);
    TextFile fromFile;
    TextFile fromMemory;
    TextFile borrowing;
    ASSERT_EQ(OpenFile("in", "in.txt", "r", &fromFile), 1);
    ASSERT_EQ(OpenMemoryFile("body", "in.txt", bytes.data(), bytes.size(), &fromMemory), 1);
    // With a null release function and owner, nobody is told of the close.
    ASSERT_EQ(OpenMemoryFileBorrowing("body", "in.txt", bytes.data(), bytes.size(), &borrowing,
                                      nullptr, nullptr),
              1);
    EXPECT_STREQ(fromMemory.name, "body");
    EXPECT_STREQ(fromMemory.filename, "in.txt");
    EXPECT_EQ(fromMemory.lineNumber, 1u);
    EXPECT_EQ(borrowing.lineNumber, 1u);
    std::string expected = ReadAll(&fromFile);
    EXPECT_EQ(ReadAll(&fromMemory), expected) << bytes;
    EXPECT_EQ(ReadAll(&borrowing), expected) << bytes;
    CloseFile(&fromFile);
    CloseFile(&fromMemory);
    CloseFile(&borrowing);
  }
}

// A file that borrows its names holds no copy of them and leaves them to
// their owner; the bytes' owner gets its reference back once, at the close.
TEST_F(TextFileTest, BorrowedNamesStayTheOpeners) {
  const char name[] = "Block macro \"x\"";
  const char filename[] = "\\tmp\\wox1";
  int released = 0;
  // A lambda without captures converts to a plain function pointer, so the counter has to travel
  // as the owner argument.
  auto release = [](void* owner) { ++*static_cast<int*>(owner); };
  TextFile file;
  ASSERT_EQ(OpenMemoryFileBorrowing(name, filename, "a\nb", 3, &file, release, &released), 1);
  // On char pointers EXPECT_EQ compares addresses, so this proves that the file points at the
  // caller's own array.
  EXPECT_EQ(file.name, name);
  EXPECT_EQ(file.filename, filename);
  EXPECT_EQ(ReservedBytes(), held_);
  char c;
  EXPECT_EQ(GetFileChar(&file, &c), 1);
  EXPECT_EQ(GetFileChar(&file, &c), 1);
  EXPECT_EQ(file.lineNumber, 2u);
  EXPECT_EQ(released, 0);
  // The "b" is still unread: the release depends on the close, not on reaching the end.
  CloseFile(&file);
  EXPECT_EQ(released, 1);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_EQ(file.filename, nullptr);
  EXPECT_STREQ(name, "Block macro \"x\"");
}

TEST_F(TextFileTest, EmptyMemoryEndsAtOnce) {
  TextFile file;
  // Null bytes are accepted with a length of 0.
  ASSERT_EQ(OpenMemoryFile("empty", "none", nullptr, 0, &file), 1);
  char c;
  EXPECT_EQ(GetFileChar(&file, &c), 0);
  EXPECT_EQ(file.lineNumber, 1u);
  CloseFile(&file);
}

TEST_F(TextFileTest, NullFileSwallowsWritesAndEndsReads) {
  TextFile file;
  CreateNullWriteFile(&file);
  EXPECT_EQ(file.flags, TEXTFILE_FLAG_NULL);
  EXPECT_EQ(file.stream, nullptr);
  EXPECT_EQ(file.name, nullptr);
  EXPECT_EQ(PutFileChar(&file, 'a'), 1);
  EXPECT_EQ(PutFileChar(&file, '\n'), 1);
  EXPECT_EQ(PutFileText(&file, "b\n", 2), 1);
  EXPECT_EQ(PutFileString(&file, "%s\n", "c"), 1);
  // A known value shows that a failed read leaves the output character untouched.
  char c = 'z';
  EXPECT_EQ(GetFileChar(&file, &c), 0);
  EXPECT_EQ(c, 'z');
  EXPECT_EQ(file.lineNumber, 0u);
  EXPECT_EQ(file.writeColumn, 0u);
  CloseFile(&file);
  // The null flag survives the close.
  EXPECT_EQ(file.flags, TEXTFILE_FLAG_NULL);
}

TEST_F(TextFileTest, PutFileStringWritesFormattedTextOfAnyLength) {
  const std::string longText(20000, 'y');
  TextFile file;
  ASSERT_EQ(OpenFile("out", "out.txt", "w", &file), 1);
  SuppressLinefeeds(&file);
  EXPECT_EQ(PutFileString(&file, "%s=%d\n", "n", 5), 1);
  AllowLinefeeds(&file);
  // The condensed first line left "n=5 ", so this text continues on the same stored line. Its own
  // line end is written as CR LF, and the two line ends bring the line number to 3.
  EXPECT_EQ(PutFileString(&file, "<%s|%03d>\n", longText.c_str(), 7), 1);
  EXPECT_EQ(file.lineNumber, 3u);
  SetPoolFailAfter(1);
  // Even short formatted text needs a pool block; when that fails the call returns 0 and nothing
  // of it reaches the file.
  EXPECT_EQ(PutFileString(&file, "%s", "lost"), 0);
  SetPoolFailAfter(0);
  CloseFile(&file);
  EXPECT_EQ(ReadBytes("out.txt"), "n=5 <" + longText + "|007>\r\n");
}

}  // namespace
