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

}  // namespace
