// What a run keeps between its file jobs belongs to that run: a program run
// started after another one ended finds none of its kept files and none of
// its image measures, and reads and measures afresh.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "common/scratch.h"
#include "driver/job.h"
#include "driver/run.h"
#include "markup/task.h"
#include "options/option.h"
#include "support/suballoc.h"
#include "tags/opttag.h"

namespace {

void WriteBytes(const char* path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string ReadBytes(const char* path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// Builds page.src into page.htm in the run, quietly and without the
// dependency check; the page written.
std::string BuildPage(ProgramRun* run) {
  Task options = OutermostTask(&run->context, nullptr, nullptr, nullptr, nullptr, nullptr);
  ParseOptionText(&run->context.options, "-NODEPEND -QUIET", ApplyOptionChange, &options);
  EXPECT_EQ(ProcessSourceFile(run, "page.src", "page.htm"), 1);
  return ReadBytes("page.htm");
}

size_t UsedMeasures(const ImageMeasures& measures) { return measures.filled; }

class RunStateTest : public ScratchDirectoryTest {
 protected:
  static void SetUpTestSuite() {
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
  RunStateTest() : ScratchDirectoryTest("runstate") {}
};

TEST_F(RunStateTest, ARunStartedAfterAnotherKeepsNoneOfItsFilesOrMeasures) {
  WriteBytes("part.inc", "part\n");
  WriteBytes("logo.gif", std::string("GIF89a\x78\x00\x3c\x00", 10));  // 120 x 60
  WriteBytes("page.src", "<FILE INCLUDE=part.inc><IMG SRC=logo.gif ALT=logo>\n");
  const uint32_t held = GetReservedPool()->totalCapacity;

  ProgramRun first;
  ASSERT_TRUE(StartProgramRun(&first));
  EXPECT_NE(BuildPage(&first).find("WIDTH=\"120\" HEIGHT=\"60\""), std::string::npos);
  EXPECT_EQ(first.context.fileCache.keptFiles, 1u);
  ASSERT_EQ(UsedMeasures(first.context.imageMeasures), 1u);
  // The measure the run remembers is the one its IMG tags use: forged, the
  // next page of the same run shows it.
  first.context.imageMeasures.slots[0].width = 999;
  EXPECT_NE(BuildPage(&first).find("WIDTH=\"999\""), std::string::npos);
  EndProgramRun(&first);
  EXPECT_EQ(first.context.fileCache.keptFiles, 0u);
  EXPECT_EQ(GetReservedPool()->totalCapacity, held) << "the run's kept files left held";

  ProgramRun second;
  ASSERT_TRUE(StartProgramRun(&second));
  EXPECT_EQ(second.context.fileCache.keptFiles, 0u);
  EXPECT_EQ(UsedMeasures(second.context.imageMeasures), 0u);
  // The image is measured again: the first run's forged measure is gone;
  // and the include is read again, into the second run's own cache.
  std::string page = BuildPage(&second);
  EXPECT_NE(page.find("WIDTH=\"120\" HEIGHT=\"60\""), std::string::npos) << page;
  EXPECT_EQ(page.find("999"), std::string::npos) << page;
  EXPECT_EQ(second.context.fileCache.keptFiles, 1u);
  EXPECT_EQ(UsedMeasures(second.context.imageMeasures), 1u);
  EndProgramRun(&second);
  EXPECT_EQ(GetReservedPool()->totalCapacity, held) << "the run's kept files left held";
}

}  // namespace
