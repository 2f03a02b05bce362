// The journal of a page built ahead of its turn, and the keys of what it
// looked at: another spelling of the same name, or a link to the same file,
// meets what an earlier page wrote; outputs wait under their temporary
// names until the journal is committed, and a discarded journal leaves
// nothing behind.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "common/scratch.h"
#include "platform/access.h"
#include "platform/host.h"
#include "platform/journal.h"

namespace {

namespace fs = std::filesystem;

class JournalTest : public ScratchDirectoryTest {
 protected:
  JournalTest() : ScratchDirectoryTest("journal") {}
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    fs::create_directory("inc");
    std::ofstream("inc/part.inc") << "part";
  }
  void TearDown() override {
    HostStopJournal();
    ScratchDirectoryTest::TearDown();
  }
};

// A page's output of that text, built ahead: it waits in the journal.
void WriteOutputAhead(const char* name, const char* text) {
  HostStream* output = HostCreateOutput(name);
  ASSERT_NE(output, nullptr);
  HostWrite(output, text, std::strlen(text));
  int error = 0;
  ASSERT_TRUE(HostCloseOutput(output, 1, 0, &error));
}

std::string Contents(const char* name) {
  std::ifstream in(name);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

int RegularFiles() {
  int files = 0;
  for (const auto& entry : fs::directory_iterator(".")) files += entry.is_regular_file();
  return files;
}

void AddKey(uint64_t key, void* userData) {
  static_cast<std::set<uint64_t>*>(userData)->insert(key);
}

// The keys the journal's looks or writes visit.
using KeyWalk = void (*)(const char*, size_t, JournalKeyVisitor, void*);
std::set<uint64_t> Keys(KeyWalk walk) {
  size_t length;
  const char* bytes = HostJournalBytes(&length);
  std::set<uint64_t> keys;
  walk(bytes, length, AddKey, &keys);
  return keys;
}

std::set<uint64_t> Writes() { return Keys(HostVisitJournalWrites); }

void KeepLookKeys(const HostAccess* access, void* data) {
  auto* keys = static_cast<std::set<uint64_t>*>(data);
  keys->insert(access->nameKey);
  if (access->fileKey != 0) keys->insert(access->fileKey);
}

// Each spelling looked at alone: the keys of its look, as a page built
// ahead notes them for its turn.
std::set<uint64_t> LookAt(const char* name) {
  std::set<uint64_t> keys;
  HostAccessObserver observer = {KeepLookKeys, &keys, true};
  HostObserveAccesses(&observer);
  HostFileStatusOf(name, nullptr);
  HostObserveAccesses(nullptr);
  return keys;
}

TEST_F(JournalTest, SpellingsOfOneNameGiveOneKey) {
  std::set<uint64_t> plain = LookAt("inc/part.inc");
  ASSERT_EQ(plain.size(), 2u);  // the name and the file
  EXPECT_EQ(LookAt("inc\\part.inc"), plain);
  EXPECT_EQ(LookAt("./inc/../inc//part.inc"), plain);
  EXPECT_EQ(LookAt((dir_ / "inc/part.inc").c_str()), plain);
  std::set<uint64_t> other = LookAt("inc/other.inc");
  EXPECT_EQ(other.size(), 1u);  // no file: the name alone
  EXPECT_EQ(plain.count(*other.begin()), 0u);
}

// A name reached through a symlinked directory and ".." is the name in the
// directory the kernel reaches, even while no file has it yet: the very
// name an output placed there is written under.
TEST_F(JournalTest, SymlinkAndDotDotMeetWhereTheyLead) {
  fs::create_directories("real/sub");
  fs::create_directory_symlink("real/sub", "link");
  std::set<uint64_t> looked = LookAt("link/../new.inc");
  ASSERT_EQ(looked.size(), 1u);
  EXPECT_EQ(looked, LookAt("real/new.inc"));
  EXPECT_NE(looked, LookAt("new.inc"));
  ASSERT_TRUE(HostStartJournal());
  WriteOutputAhead("real/new.inc", "made");
  HostStopJournal();
  EXPECT_EQ(Writes().count(*looked.begin()), 1u);
}

TEST_F(JournalTest, LinkMeetsItsTargetByFile) {
  fs::create_symlink("inc/part.inc", "link.inc");
  std::set<uint64_t> target = LookAt("inc/part.inc");
  std::set<uint64_t> link = LookAt("link.inc");
  int shared = 0;
  for (uint64_t key : link) shared += static_cast<int>(target.count(key));
  EXPECT_EQ(shared, 1);
}

TEST_F(JournalTest, OutputWaitsForCommitAndNamesWhatItWrites) {
  std::ofstream("page.htm") << "old";
  ASSERT_TRUE(HostStartJournal());
  WriteOutputAhead("page.htm", "new");
  HostStopJournal();
  EXPECT_EQ(Contents("page.htm"), "old");
  std::set<uint64_t> written = Writes();
  size_t firstLength;
  const char* first = HostJournalBytes(&firstLength);
  HostDiscardJournal(first, firstLength);
  std::set<uint64_t> looked = LookAt("page.htm");
  for (uint64_t key : looked) EXPECT_EQ(written.count(key), 1u);  // name and old file
  // LookAt started a new journal: write the output again to commit it.
  ASSERT_TRUE(HostStartJournal());
  WriteOutputAhead("page.htm", "new");
  HostStopJournal();
  size_t length;
  const char* bytes = HostJournalBytes(&length);
  const char* journals[] = {bytes};
  size_t lengths[] = {length};
  ASSERT_TRUE(HostSyncJournals(journals, lengths, 1));
  ASSERT_TRUE(HostCommitJournal(bytes, length));
  EXPECT_EQ(Contents("page.htm"), "new");
  EXPECT_EQ(RegularFiles(), 1);  // no temporary file is left
}

TEST_F(JournalTest, DiscardedJournalLeavesTheOldPageAndNoTemporaryFile) {
  std::ofstream("page.htm") << "old";
  ASSERT_TRUE(HostStartJournal());
  WriteOutputAhead("page.htm", "new");
  // A failed page's deletion of its old output waits too.
  HostStream* output = HostCreateOutput("gone.htm");
  ASSERT_NE(output, nullptr);
  int error = 0;
  HostCloseOutput(output, 0, 0, &error);
  HostStopJournal();
  size_t length;
  const char* bytes = HostJournalBytes(&length);
  HostDiscardJournal(bytes, length);
  EXPECT_EQ(Contents("page.htm"), "old");
  EXPECT_EQ(RegularFiles(), 1);
}

TEST_F(JournalTest, CommandsAndStandardStreamsAreRefusedAheadOfTurn) {
  ASSERT_TRUE(HostStartJournal());
  EXPECT_NE(HostRunCommand("touch ran"), 0);
  EXPECT_EQ(HostCreateStandardOutput(), nullptr);
  HostStopJournal();
  EXPECT_TRUE(HostJournalNeededOrder());
  EXPECT_FALSE(fs::exists("ran"));
  ASSERT_TRUE(HostStartJournal());
  HostStopJournal();
  EXPECT_FALSE(HostJournalNeededOrder());
}

}  // namespace
