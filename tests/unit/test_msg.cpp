#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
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
    SetPoolFailAfter(0);
    ReleaseMemoryPool();
  }
  char name[16] = {};
  TextFile file{};
  MessageLog log{};
};

using MessageDeathTest = MessageTest;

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
  file.lineNumber = 3000000000u;  // the counter is wide
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, &file, "x"); }),
            "[-] a.htm line 3000000000: x\n");
}

TEST_F(MessageTest, ThresholdHidesLowerSeverities) {
  struct Case {
    uint16_t level;
    uint16_t threshold;
    const char* expected;
  };
  const Case cases[] = {
      {0, 0, "[-] i\n[*] w\n[!] e\n"},
      {1, 1, "[*] w\n[!] e\n"},
      {2, 2, "[!] e\n"},
      {7, 2, "[!] e\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    SetMessageThreshold(&log, c.level);
    EXPECT_EQ(GetMessageThreshold(&log), c.threshold);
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
  SetPoolFailAfter(1);
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "lost"); }), "");
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_ERROR, &file, "next"); }),
            "[!] a.htm line 12: next\n");
}

TEST_F(MessageTest, PercentFromAnArgumentIsPrintedUnchanged) {
  std::strcpy(name, "50%d.htm");
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, &file, "%s", "100% %s %n %d"); }),
            "[-] 50%d.htm line 12: 100% %s %n %d\n");
}

TEST_F(MessageTest, LongMessageIsCutToTheBuffer) {
  const std::string text(3 * MESSAGE_BUFFER_SIZE, 'x');
  EXPECT_EQ(CaptureConsole([&] { PrintFileMessage(&log, MSG_INFO, nullptr, "%s!", text.c_str()); }),
            "[-] " + std::string(MESSAGE_BUFFER_SIZE - 1, 'x') + "\n");
}

class DebugLogTest : public MessageTest {
 protected:
  void SetUp() override {
    MessageTest::SetUp();
    ASSERT_NE(mkdtemp(dir), nullptr);
    logPath = std::string(dir) + "/debug.logPath";
  }
  void TearDown() override {
    CloseDebugLog();
    unlink(logPath.c_str());
    rmdir(dir);
    MessageTest::TearDown();
  }
  // Text-mode lines end in CR LF on disk.
  std::string LogText() {
    std::string text = ReadWholeFile(logPath);
    std::erase(text, '\r');
    return text;
  }
  char dir[32] = "/tmp/wox_msg_log_XXXXXX";
  std::string logPath;
};

TEST_F(DebugLogTest, WritesAreFlushedAtOnceAndOpeningStartsAnew) {
  std::ofstream(logPath) << "left from before\n";
  OpenDebugLog(logPath.c_str());
  EXPECT_EQ(ReadWholeFile(logPath), "");
  WriteDebugLog("block %s line %u\n", "100%s", 5u);
  EXPECT_EQ(LogText(), "block 100%s line 5\n");  // still open: already on disk
  WriteDebugLog("%s", std::string(2000, 'y').c_str());
  CloseDebugLog();
  EXPECT_EQ(LogText(), "block 100%s line 5\n" + std::string(1023, 'y'));
  WriteDebugLog("after close\n");
  EXPECT_EQ(LogText(), "block 100%s line 5\n" + std::string(1023, 'y'));
}

TEST_F(DebugLogTest, WritingUsesNoPoolMemory) {
  OpenDebugLog(logPath.c_str());
  const uint64_t before = GetPoolAllocationCount();
  WriteDebugLog("x\n");
  EXPECT_EQ(GetPoolAllocationCount(), before);
  EXPECT_EQ(GetFreePool()->head, nullptr);
  EXPECT_EQ(GetReservedPool()->head, nullptr);
}

TEST_F(MessageDeathTest, UnopenableDebugLogEndsTheProgram) {
  EXPECT_EXIT(
      {
        dup2(2, 1);  // the console, where the death test can match it
        OpenDebugLog("/nonexistent-wox-dir/debug.log");
      },
      ::testing::ExitedWithCode(1),
      "wox: unable to open debug file \"/nonexistent-wox-dir/debug\\.log\", aborting");
}

}  // namespace
