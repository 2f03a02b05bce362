/*
 * Checks what a message looks like, which stream it goes to and what it costs in pool memory. The
 * tests print through a log and compare the whole captured text, so an extra space or a missing
 * newline fails them as well. The log carries the threshold, the form and the directory prefix,
 * and a test sets these before it prints. The wox form is expected on the console and the GNU form
 * on standard error, where lines and notes are also placed differently.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "common/capture.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/suballoc.h"

namespace {

// What a call writes to standard error, where the GNU form goes.
std::string CaptureErrors(const std::function<void()>& call) {
  // Flushed before descriptor 2 is swapped, so that text held from before the call is not counted
  // as the call's.
  HostConsoleFlush();
  char path[] = "/tmp/wox-errors-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  // The duplicate keeps the real standard error open while dup2 puts the temporary file over
  // descriptor 2; without it there would be nothing to restore.
  int saved = dup(2);
  dup2(fd, 2);
  call();
  dup2(saved, 2);
  close(saved);
  close(fd);
  // Read back by path, so this has to come before the unlink.
  std::string text = ReadWholeFile(path);
  unlink(path);
  return text;
}

// Turns variable arguments into the va_list the printer takes. The count is passed apart from the
// array, so a test can claim more replays than it has notes for.
void PrintNoted(const MessageLog* log, uint16_t severity, const MessagePlace* at,
                const MessagePlace* origin, const MessageNote* notes, size_t count,
                const char* format, ...) {
  va_list args;
  va_start(args, format);
  PrintNotedMessageV(log, severity, at, origin, notes, count, format, args);
  va_end(args);
}

// The file's name points into the fixture's own array, so a test that rewrites the array changes
// the name that is printed. The pool is set up afresh for each test, which lets the tests read its
// lists and counts directly.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitializeMemoryPool();
    SetMessageThreshold(&log, 0);
    std::strcpy(name, "a.htm");
    file.name = name;
    file.lineNumber = 12;
  }
  void TearDown() override {
    SetMessageThreshold(&log, 0);
    // Disarmed here so that a failure a test asked for cannot reach the next test's allocations.
    SetPoolFailAfter(0);
    ReleaseMemoryPool();
  }
  char name[16] = {};
  TextFile file{};
  MessageLog log{};
};

TEST_F(MessageTest, MarkFileAndLineThenText) {
  EXPECT_EQ(
      CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "no conditional to test"); }),
      "[!] a.htm line 12: no conditional to test\n");
  EXPECT_EQ(
      CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, nullptr, "no conditional to test"); }),
      "[!] no conditional to test\n");
  EXPECT_EQ(
      CaptureConsole([&] { PrintFileMessage(&log, MSG_WARNING, nullptr, "%s=%d", "width", 7); }),
      "[*] width=7\n");
  // 3000000000 is above 2147483647: passed through a signed 32-bit int it would come out as
  // -1294967296.
  file.lineNumber = 3000000000u;  // the counter is wide
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, &file, "x"); }),
            "[-] a.htm line 3000000000: x\n");
}

TEST_F(MessageTest, ThresholdHidesLowerSeverities) {
  struct Case {
    uint16_t level;
    const char* expected;
  };
  const Case cases[] = {
      {0, "[-] i\n[*] w\n[!] e\n"},
      {1, "[*] w\n[!] e\n"},
      {2, "[!] e\n"},
      {7, "[!] e\n"},  // above the highest: errors are still shown
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetMessageThreshold(&log, c.level);
    EXPECT_EQ(CaptureConsole([&] {
                PrintFileMessage(&log, MSG_INFO, nullptr, "i");
                PrintFileMessage(&log, MSG_WARNING, nullptr, "w");
                PrintFileMessage(&log, MSG_ERROR, nullptr, "e");
              }),
              c.expected);
  }
}

TEST_F(MessageTest, HiddenMessageAllocatesNothing) {
  SetMessageThreshold(&log, 1);
  const uint64_t before = GetPoolAllocationCount();
  PrintFileMessage(&log, MSG_INFO, &file, "%s", "hidden");
  EXPECT_EQ(GetPoolAllocationCount(), before);
  // A buffer taken and given back would show up here even though nothing was printed, as the next
  // test relies on.
  EXPECT_EQ(GetFreePool()->head, nullptr);
}

TEST_F(MessageTest, BufferComesFromThePoolAndGoesBack) {
  CaptureConsole([&] { PrintFileMessage(&log, MSG_WARNING, nullptr, "shown"); });
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  const PoolBlock* buffer = GetFreePool()->head;
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(buffer->capacity, MESSAGE_BUFFER_SIZE);
  EXPECT_STREQ(buffer->module, "msg");
}

TEST_F(MessageTest, NoBufferNoMessage) {
  // The first allocation from here fails, and only that one: the second message finds its buffer
  // and is printed.
  SetPoolFailAfter(1);
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "lost"); }), "");
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "next"); }),
            "[!] a.htm line 12: next\n");
}

TEST_F(MessageTest, PercentFromAnArgumentIsPrintedUnchanged) {
  std::strcpy(name, "50%d.htm");
  // Both the file name and the argument hold conversions. Text formatted a second time would read
  // arguments that were not passed, and %n would even write through one.
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, &file, "%s", "100% %s %n %d"); }),
            "[-] 50%d.htm line 12: 100% %s %n %d\n");
}

TEST_F(MessageTest, LongMessageIsCutToTheBuffer) {
  const std::string text(3 * MESSAGE_BUFFER_SIZE, 'x');
  // One byte of the buffer goes to the terminator, so MESSAGE_BUFFER_SIZE - 1 characters are left
  // and the final "!" is lost. The mark and the newline are outside that limit.
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, nullptr, "%s!", text.c_str()); }),
            "[-] " + std::string(MESSAGE_BUFFER_SIZE - 1, 'x') + "\n");
}

// A body declared in a file of another directory, replayed from a body
// whose own place is not known, which a page replays.
class NotedMessageTest : public MessageTest {
 protected:
  const MessagePlace at = {"Block macro \"IN\"", nullptr, 2};
  const MessagePlace origin = {"def.inc", "", 6};
  const MessageNote notes[2] = {
      {"block macro", "IN", {"def.inc", "", 4}, {"Block macro \"OUT\"", nullptr, 3}},
      {"metatag", "OUT", {nullptr, nullptr, 0}, {"index.src", "sub/", 12}},
  };
};

TEST_F(NotedMessageTest, NotesFollowTheMessageInBothForms) {
  std::string errors;
  std::string console = CaptureConsole([&] {
    // One capture sits inside the other, so text sent to the wrong stream is caught too.
    errors = CaptureErrors([&] { PrintNoted(&log, MSG_ERROR, &at, &origin, notes, 2, "bad"); });
  });
  EXPECT_EQ(console,
            "[!] Block macro \"IN\" line 2: bad\n"
            "    in block macro \"IN\" defined at def.inc line 4, used at Block macro \"OUT\" "
            "line 3\n"
            "    in metatag \"OUT\", used at index.src line 12\n");
  EXPECT_EQ(errors, "");
  SetMessageForm(&log, MSG_FORM_GNU);
  console = CaptureConsole([&] {
    errors = CaptureErrors([&] { PrintNoted(&log, MSG_WARNING, &at, &origin, notes, 2, "bad"); });
  });
  EXPECT_EQ(console, "");
  EXPECT_EQ(errors,
            "def.inc:6: warning: bad\n"
            "Block macro \"OUT\":3: note: in expansion of block macro \"IN\"\n"
            "sub/index.src:12: note: in expansion of metatag \"OUT\"\n");
}

TEST_F(NotedMessageTest, NotesAreHiddenWithTheirMessage) {
  SetMessageThreshold(&log, MSG_WARNING);
  for (uint16_t form : {MSG_FORM_WOX, MSG_FORM_GNU}) {
    SetMessageForm(&log, form);
    std::string errors;
    std::string console = CaptureConsole([&] {
      errors = CaptureErrors([&] { PrintNoted(&log, MSG_INFO, &at, &origin, notes, 2, "i"); });
    });
    EXPECT_EQ(console + errors, "");
  }
}

TEST_F(NotedMessageTest, ManyReplaysShowTheInnermostAndTheOutermost) {
  MessageNote many[MESSAGE_NOTES];
  for (size_t i = 0; i < MESSAGE_NOTES; ++i) {
    many[i] = {
        "block macro", "B", {"a.src", "", 1}, {"a.src", "", i + 1 == MESSAGE_NOTES ? 9u : 1u}};
  }
  std::string inner = "    in block macro \"B\" defined at a.src line 1, used at a.src line 1\n";
  std::string expected = "[!] a.src line 1: deep\n";
  for (size_t i = 0; i + 1 < MESSAGE_NOTES; ++i) expected += inner;
  expected += "    (5 more replays not shown)\n";
  expected += "    in block macro \"B\" defined at a.src line 1, used at a.src line 9\n";
  const MessagePlace place = {"a.src", "", 1};
  EXPECT_EQ(CaptureConsole([&] {
              // The count is five above what the array holds: the printer may read only
              // MESSAGE_NOTES entries and reports the rest as a number.
              PrintNoted(&log, MSG_ERROR, &place, &place, many, MESSAGE_NOTES + 5, "deep");
            }),
            expected);
}

TEST_F(MessageTest, GnuNamesAreGivenFromWhereWoxStarted) {
  struct Case {
    const char* name;
    const char* prefix;
    const char* shown;
  };
  // A prefix goes before a relative name, but not before an absolute one or "-". Backslashes
  // become slashes in a file's name, while a null prefix leaves the name as it is.
  const Case cases[] = {
      {"a.src", "sub/", "sub/a.src:5:"},
      {"a.src", "", "a.src:5:"},
      {"/site/a.src", "sub/", "/site/a.src:5:"},
      {"-", "sub/", "-:5:"},
      {"inc\\a.inc", "sub/", "sub/inc/a.inc:5:"},
      {"Block macro \"B\\C\"", nullptr, "Block macro \"B\\C\":5:"},
  };
  SetMessageForm(&log, MSG_FORM_GNU);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MessagePlace place = {c.name, c.prefix, 5};
    EXPECT_EQ(CaptureErrors([&] { PrintMessageAtPlace(&log, MSG_ERROR, &place, "x"); }),
              std::string(c.shown) + " error: x\n");
  }
  // The file has no prefix of its own, so the log's is used; the wox form below shows neither.
  SetMessagePrefix(&log, "up/");
  EXPECT_EQ(CaptureErrors([&] { PrintFileMessage(&log, MSG_ERROR, &file, "x"); }),
            "up/a.htm:12: error: x\n");
  SetMessageForm(&log, MSG_FORM_WOX);
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "x"); }),
            "[!] a.htm line 12: x\n");
}

// A body's lines are named where the body was written when that is known;
// a file keeps the prefix of the directory it was opened in, and a name
// that is no lasting file's takes none.
TEST_F(MessageTest, FileLinesArePlacedWhereTheyWereWritten) {
  SetMessagePrefix(&log, "sub/");
  TextFile body{};
  char bodyName[] = "Block macro \"B\"";
  body.name = bodyName;
  FileReplay replay = {"block macro", "B", {"def.inc", "", 3}, 4, &file};
  body.replay = &replay;
  MessagePlace place = FileLinePlace(&log, &body, 2);
  EXPECT_STREQ(place.name, "def.inc");
  EXPECT_STREQ(place.prefix, "");
  EXPECT_EQ(place.line, 5u);
  // With no declaring name the body's own name and unshifted line are given, although the replay
  // still holds 4.
  replay.declared = {nullptr, nullptr, 0};
  place = FileLinePlace(&log, &body, 2);
  EXPECT_STREQ(place.name, bodyName);
  EXPECT_EQ(place.prefix, nullptr);
  EXPECT_EQ(place.line, 2u);
  place = FileLinePlace(&log, &file, 7);
  EXPECT_STREQ(place.prefix, "sub/");
  // An empty prefix is not a missing one: it wins over the log's "sub/".
  char opened[] = "";
  file.prefix = opened;
  EXPECT_STREQ(FileLinePlace(&log, &file, 7).prefix, "");
  // The flag outranks the file's own prefix, which is still set.
  file.flags |= TEXTFILE_FLAG_UNPLACED;
  EXPECT_EQ(FileLinePlace(&log, &file, 7).prefix, nullptr);
}

}  // namespace
