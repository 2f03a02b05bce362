/*
 * Checks the memory pool by comparing what its calls return with the block headers and the two
 * lists behind them. A block handed out sits in the reserved list, moves to the tail of the free
 * list when released, and from there goes to a later request or, once the free list is over its
 * limit, back to the heap. The lists, the allocation count and the fault setting are shared state,
 * so a test starts the pool before use and releases it afterwards. The last two tests run random
 * work against a plain model of the rules for reuse and trimming.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/msg.h"
#include "support/suballoc.h"

namespace {

// Past the old 16-bit limit: the size of a markup that carries a big inline image.
constexpr size_t BIG_SIZE = (64u << 20) + 1000;
// The text is used as a regular expression, so the brackets and dots are escaped to stand for
// themselves.
constexpr const char* STRAY_MESSAGE =
    "\\[!\\] Fatal error: block of memory freed not in reserved pool, exiting \\.\\.\\.";

// The header lies directly before the bytes handed out. This is address arithmetic only; the
// result may be read only while the reference is that of a block that still exists.
PoolBlock* HeaderOf(void* reference) {
  return reinterpret_cast<PoolBlock*>(static_cast<char*>(reference) - sizeof(PoolBlock));
}

// The blocks of a list from head to tail, after checking that the links agree
// both ways and that the total is the sum of the capacities.
std::vector<PoolBlock*> Blocks(const PoolList* list) {
  std::vector<PoolBlock*> blocks;
  uint64_t total = 0;
  PoolBlock* prev = nullptr;
  for (PoolBlock* b = list->head; b; b = b->next) {
    EXPECT_EQ(b->prev, prev);
    blocks.push_back(b);
    total += b->capacity;
    prev = b;
  }
  // For an empty list prev is still null here, so the tail must be null and the total 0.
  EXPECT_EQ(list->tail, prev);
  EXPECT_EQ(list->totalCapacity, total);
  return blocks;
}

std::vector<uint32_t> Capacities(const PoolList* list) {
  std::vector<uint32_t> capacities;
  for (PoolBlock* b : Blocks(list)) capacities.push_back(b->capacity);
  return capacities;
}

class PoolTest : public ::testing::Test {
 protected:
  // Gives the test a pool with empty lists and a fresh allocation count.
  void SetUp() override { InitializeMemoryPool(); }
  void TearDown() override {
    // A test that stops early on a failed assertion may leave a refusal pending, which would then
    // strike in a later test.
    SetPoolFailAfter(0);
    ReleaseMemoryPool();
  }
};

using PoolDeathTest = PoolTest;

TEST_F(PoolTest, ZeroSizeAndNoReferenceDoNothing) {
  EXPECT_EQ(AllocMemory(0, "test"), nullptr);
  FreeMemory(nullptr, "test");
  EXPECT_EQ(ResizeMemory(nullptr, 0, "test"), nullptr);
  // None of the calls above may have left a block behind, not even an empty one.
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  EXPECT_EQ(GetFreePool()->head, nullptr);
  EXPECT_EQ(GetMemorySize(nullptr), 0u);
}

TEST_F(PoolTest, SmallRequestGetsMinimumCapacityAndIsReusedByFirstFit) {
  // AllocMemory records the line it is called from when none is given. The call must stay on the
  // line directly below this one, or the expected number is wrong.
  const unsigned line = __LINE__ + 1;
  char* p = static_cast<char*>(AllocMemory(10, "textfile"));
  ASSERT_NE(p, nullptr);
  PoolBlock* h = HeaderOf(p);
  EXPECT_EQ(h->capacity, 64);
  EXPECT_EQ(h->size, 10);
  EXPECT_EQ(h->line, line);
  EXPECT_STREQ(h->module, "textfile");
  EXPECT_EQ(h->startSignature, POOL_START_SIGNATURE);
  // The end mark follows the 10 bytes asked for, not the 64 of the capacity, so an overrun by a
  // single byte already damages it.
  const unsigned char end[4] = {0x5A, 0xFE, 0xEF, 0xA5};
  EXPECT_EQ(std::memcmp(p + 10, end, 4), 0);
  EXPECT_EQ(Blocks(GetReservedPool()), std::vector<PoolBlock*>{h});
  EXPECT_EQ(GetReservedPool()->totalCapacity, 64u);

  std::memcpy(p, "kept bytes", 10);
  FreeMemory(p, "textfile");
  EXPECT_EQ(Blocks(GetReservedPool()).size(), 0u);
  EXPECT_EQ(Blocks(GetFreePool()), std::vector<PoolBlock*>{h});

  char* big = static_cast<char*>(AllocMemory(100, "html"));
  EXPECT_NE(big, p);
  // Above the minimum of 64 the capacity is the size asked for. The free block of 64 is too small
  // for 100 and stays where it is.
  EXPECT_EQ(HeaderOf(big)->capacity, 100);
  EXPECT_EQ(Blocks(GetFreePool()), std::vector<PoolBlock*>{h});

  // A null module is stored as an empty text, and a line passed explicitly replaces that of the
  // caller.
  char* reused = static_cast<char*>(AllocMemory(50, nullptr, 7));
  EXPECT_EQ(reused, p);
  EXPECT_EQ(h->capacity, 64);
  EXPECT_EQ(h->size, 50);
  EXPECT_EQ(h->line, 7);
  EXPECT_STREQ(h->module, "");
  EXPECT_EQ(std::memcmp(reused, "kept bytes", 10), 0);  // not cleared
  EXPECT_TRUE(IsTrailerOkay(h));
  EXPECT_EQ(GetMemorySize(reused), 50u);
  EXPECT_EQ(Blocks(GetFreePool()).size(), 0u);
  // A reused block joins the reserved list at its tail, so it now stands behind big although it
  // was allocated first.
  EXPECT_EQ(Blocks(GetReservedPool()), (std::vector<PoolBlock*>{HeaderOf(big), h}));
}

TEST_F(PoolTest, ModuleTagIsKeptWholeAndTheLineInSixteenBits) {
  void* p = AllocMemory(1, "abcdefghijklmnopqrstuvwxyz", 70000);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(HeaderOf(p)->module, "abcdefghijklmnopqrstuvwxyz");
  // Only the low 16 bits of the line are kept: 70000 - 65536 = 4464.
  EXPECT_EQ(HeaderOf(p)->line, 70000 - 65536);
}

TEST_F(PoolTest, FirstFitTakesTheOldestReleasedBlockThatIsLargeEnough) {
  void* small1 = AllocMemory(10, "t");
  void* large = AllocMemory(300, "t");
  void* small2 = AllocMemory(20, "t");
  void* keep = AllocMemory(5, "t");
  FreeMemory(small1, "t");
  FreeMemory(large, "t");
  FreeMemory(small2, "t");
  // Released blocks are appended, so the free list is in order of release, which is the order the
  // search follows.
  EXPECT_EQ(Capacities(GetFreePool()), (std::vector<uint32_t>{64, 300, 64}));
  EXPECT_EQ(AllocMemory(64, "t"), small1);
  // The first block of 64 is already taken, so the block of 300 is now the first that holds 40,
  // although small2 would fit more closely.
  EXPECT_EQ(AllocMemory(40, "t"), large);  // first fit, not best fit
  // One byte more than the remaining free block holds, so a new block must be made.
  void* fresh = AllocMemory(65, "t");
  EXPECT_NE(fresh, small2);
  EXPECT_EQ(Blocks(GetFreePool()), std::vector<PoolBlock*>{HeaderOf(small2)});
  EXPECT_EQ(AllocMemory(1, "t"), small2);
  FreeMemory(keep, "t");
}

TEST_F(PoolTest, FreePoolReturnsItsLargestBlocksPastTheLimit) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;  // allocated, then released in this order
    std::vector<uint32_t> kept;
    // An index past the end of the list, such as 99, says that no block went back.
    size_t releasedIndex;  // which one went back to the heap
  };
  // The last case shows the limit: 61000 + 440 = 61440 stays whole. In the first, 30000 + 20000 +
  // 12000 = 62000 is over it, and giving back the 30000 leaves 32000. Of two equal blocks the one
  // released first goes. A block larger than the limit goes at once, even from an otherwise empty
  // free list.
  const std::vector<Case> cases = {
      {"largest at head", {30000, 20000, 12000}, {20000, 12000}, 0},
      {"largest in middle", {20000, 30000, 12000}, {20000, 12000}, 1},
      {"largest at tail", {20000, 12000, 30000}, {20000, 12000}, 2},
      {"first of equals", {31000, 31000}, {31000}, 0},
      {"big block into a nearly full pool", {30000, 31000, 65000}, {30000, 31000}, 2},
      {"block past 64 KiB", {61440, 70000}, {61440}, 1},
      {"block past 64 KiB first", {300000, 61440}, {61440}, 0},
      {"exactly the limit stays", {61000, 440}, {61000, 440}, 99},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InitializeMemoryPool();
    std::vector<void*> blocks;
    // All blocks are allocated before any is released, so that none of them is served from the
    // free list.
    for (uint32_t size : c.sizes) {
      blocks.push_back(AllocMemory(size, "t"));
      ASSERT_NE(blocks.back(), nullptr);
    }
    for (void* p : blocks) FreeMemory(p, "t");
    EXPECT_EQ(Capacities(GetFreePool()), c.kept);
    EXPECT_LE(GetFreePool()->totalCapacity, POOL_FREE_LIMIT);
    std::vector<PoolBlock*> left = Blocks(GetFreePool());
    for (size_t i = 0; i < blocks.size(); ++i) {
      // Only addresses are compared. The block that went back to the heap must not be read any
      // more.
      bool present = std::find(left.begin(), left.end(), HeaderOf(blocks[i])) != left.end();
      EXPECT_EQ(present, i != c.releasedIndex) << "block " << i;
    }
    ReleaseMemoryPool();
  }
}

// Blocks of many megabytes are served and grown like small ones; only a
// size the 32-bit header cannot describe gets none, and never wraps round
// to a small block.
TEST_F(PoolTest, BlocksPastSixtyFourKilobytesAreServedUpToTheHeaderLimit) {
  // 64 times 1048576 plus 1000 is 67109864 bytes, which the header's 32-bit capacity can still
  // hold.
  char* big = static_cast<char*>(AllocMemory(BIG_SIZE, "t"));
  ASSERT_NE(big, nullptr);
  EXPECT_EQ(HeaderOf(big)->capacity, BIG_SIZE);
  EXPECT_EQ(GetMemorySize(big), BIG_SIZE);
  // Writes the whole size up to its last byte; the end mark behind it must survive.
  std::memset(big, 'x', BIG_SIZE);
  EXPECT_TRUE(IsTrailerOkay(HeaderOf(big)));
  FreeMemory(big, "t");
  EXPECT_TRUE(Blocks(GetFreePool()).empty());  // past the free limit: back to the heap

  EXPECT_EQ(AllocMemory(POOL_MAX_SIZE + 1, "t"), nullptr);
  EXPECT_EQ(AllocMemory((uint64_t{1} << 32) + 10, "t"), nullptr);  // must not wrap to 10
  EXPECT_EQ(AllocMemory(SIZE_MAX, "t"), nullptr);

  char* p = static_cast<char*>(AllocMemory(10, "t"));
  std::memcpy(p, "0123456789", 10);
  // A refused resize returns null but leaves the old block with its size and contents, so the
  // caller still owns p.
  EXPECT_EQ(ResizeMemory(p, POOL_MAX_SIZE + 1, "t"), nullptr);
  EXPECT_EQ(ResizeMemory(p, (uint64_t{1} << 32) + 10, "t"), nullptr);
  EXPECT_EQ(GetMemorySize(p), 10u);
  EXPECT_EQ(std::memcmp(p, "0123456789", 10), 0);
  char* grown = static_cast<char*>(ResizeMemory(p, BIG_SIZE, "t"));
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(std::memcmp(grown, "0123456789", 10), 0);
  EXPECT_EQ(HeaderOf(grown)->capacity, BIG_SIZE);
  EXPECT_TRUE(IsTrailerOkay(HeaderOf(grown)));
  // Only the size changes and the end mark moves to byte 20. The capacity remains that of the
  // large block.
  char* shrunk = static_cast<char*>(ResizeMemory(grown, 20, "t"));
  EXPECT_EQ(shrunk, grown);  // capacity enough: in place
  EXPECT_EQ(GetMemorySize(shrunk), 20u);
  EXPECT_TRUE(IsTrailerOkay(HeaderOf(shrunk)));
  FreeMemory(shrunk, "t");
}

TEST_F(PoolTest, ResizeInPlaceKeepsTheReferenceAndMovesToTheTail) {
  char* a = static_cast<char*>(AllocMemory(10, "t"));
  void* b = AllocMemory(10, "t");
  std::memcpy(a, "abcdefghij", 10);
  // As in the allocation test, the resize must stay on the line directly below, since its own line
  // is what the header should record.
  const unsigned line = __LINE__ + 1;
  EXPECT_EQ(ResizeMemory(a, 60, "html"), a);
  PoolBlock* h = HeaderOf(a);
  EXPECT_EQ(h->capacity, 64);
  EXPECT_EQ(h->size, 60);
  EXPECT_EQ(h->line, line);
  EXPECT_STREQ(h->module, "html");
  EXPECT_TRUE(IsTrailerOkay(h));
  EXPECT_EQ(std::memcmp(a, "abcdefghij", 10), 0);
  // A resize in place also moves the block to the tail of the reserved list, so b now comes first.
  EXPECT_EQ(Blocks(GetReservedPool()), (std::vector<PoolBlock*>{HeaderOf(b), h}));
  EXPECT_EQ(ResizeMemory(a, 3, "t"), a);  // shrinking keeps the capacity
  EXPECT_EQ(h->capacity, 64);
  EXPECT_EQ(GetMemorySize(a), 3u);
  EXPECT_TRUE(IsTrailerOkay(h));
}

TEST_F(PoolTest, ResizeThatGrowsKeepsTheContents) {
  void* before = AllocMemory(10, "t");
  char* p = static_cast<char*>(AllocMemory(10, "t"));
  void* after = AllocMemory(10, "t");
  std::memcpy(p, "0123456789", 10);
  char* q = static_cast<char*>(ResizeMemory(p, 100, "image", 5));
  ASSERT_NE(q, nullptr);
  PoolBlock* h = HeaderOf(q);
  EXPECT_EQ(std::memcmp(q, "0123456789", 10), 0);
  EXPECT_EQ(h->capacity, 100);
  EXPECT_EQ(h->size, 100);
  EXPECT_EQ(h->line, 5);
  EXPECT_STREQ(h->module, "image");
  EXPECT_TRUE(IsHeaderOkay(h));
  EXPECT_TRUE(IsTrailerOkay(h));
  // The grown block has left its place in the middle and stands at the tail.
  EXPECT_EQ(Blocks(GetReservedPool()),
            (std::vector<PoolBlock*>{HeaderOf(before), HeaderOf(after), h}));
  // The old 64 bytes of the grown block are no longer counted; its 100 take their place, which
  // makes 228.
  EXPECT_EQ(GetReservedPool()->totalCapacity, 64u + 64u + 100u);

  EXPECT_EQ(ResizeMemory(q, 0, "t"), nullptr);  // as a release
  // Only the grown block is in the free list. Its former 64 bytes were not put there when it
  // moved, so growing does not act like an allocation followed by a release.
  EXPECT_EQ(Blocks(GetFreePool()), std::vector<PoolBlock*>{h});
  void* fresh = ResizeMemory(nullptr, 20, "t");  // as an allocation
  // The request for 20 is served by the free block of 100, so the same reference comes back.
  EXPECT_EQ(fresh, q);
}

TEST_F(PoolTest, ManyBlocksInRandomOrderStayConsistent) {
  struct Live {
    unsigned char* p;
    size_t size;
    unsigned char fill;
  };
  // A fixed seed repeats the same steps in every run, so a failing step number can be reached
  // again.
  std::mt19937 random(12345);
  std::vector<Live> live;
  // A block is good when its bytes still hold its fill value, the pool knows its size and its end
  // mark is whole. Two blocks that overlapped would spoil each other's fill.
  auto check = [](const Live& l) {
    for (size_t i = 0; i < l.size; ++i) {
      if (l.p[i] != l.fill) return false;
    }
    return GetMemorySize(l.p) == l.size && IsTrailerOkay(HeaderOf(l.p));
  };
  for (int step = 0; step < 30000; ++step) {
    // Of ten values, 0 to 4 allocate, 5 to 7 release and 8 and 9 resize. With nothing live the
    // step allocates whatever was drawn.
    unsigned op = random() % 10;
    if (live.empty() || op < 5) {
      size_t size = 1 + random() % 300;
      auto* p = static_cast<unsigned char*>(AllocMemory(size, "t"));
      ASSERT_NE(p, nullptr);
      unsigned char fill = static_cast<unsigned char>(step);
      std::memset(p, fill, size);
      live.push_back({p, size, fill});
    } else {
      size_t i = random() % live.size();
      ASSERT_TRUE(check(live[i])) << "step " << step;
      if (op < 8) {
        FreeMemory(live[i].p, "t");
        // The last entry takes the place of the released one, which saves moving the rest; the
        // order of live does not matter.
        live[i] = live.back();
        live.pop_back();
      } else {
        size_t size = 1 + random() % 400;
        auto* q = static_cast<unsigned char*>(ResizeMemory(live[i].p, size, "t"));
        ASSERT_NE(q, nullptr);
        // Only the bytes gained by growing are filled. The old ones are left alone, so the next
        // check proves that the resize kept them.
        if (size > live[i].size) std::memset(q + live[i].size, live[i].fill, size - live[i].size);
        live[i].p = q;
        live[i].size = size;
      }
    }
  }
  std::vector<PoolBlock*> reserved = Blocks(GetReservedPool());
  EXPECT_EQ(reserved.size(), live.size());
  for (const Live& l : live) {
    EXPECT_TRUE(check(l));
    EXPECT_NE(std::find(reserved.begin(), reserved.end(), HeaderOf(l.p)), reserved.end());
  }
  // Called for the checks it makes on links and total; its result is not needed.
  Blocks(GetFreePool());
  EXPECT_LE(GetFreePool()->totalCapacity, POOL_FREE_LIMIT);
  for (const Live& l : live) FreeMemory(l.p, "t");
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  EXPECT_EQ(GetReservedPool()->totalCapacity, 0u);
}

TEST_F(PoolTest, ReleaseEmptiesBothListsAndThePoolStartsAgain) {
  void* a = AllocMemory(10, "t");
  void* b = AllocMemory(20, "t");
  // This block stays reserved, so the release has to empty a reserved list with one block and a
  // free list with two.
  AllocMemory(30, "t");
  FreeMemory(a, "t");
  FreeMemory(b, "t");
  ReleaseMemoryPool();
  for (const PoolList* list : {GetReservedPool(), GetFreePool()}) {
    EXPECT_EQ(list->head, nullptr);
    EXPECT_EQ(list->tail, nullptr);
    EXPECT_EQ(list->totalCapacity, 0u);
  }
  InitializeMemoryPool();
  EXPECT_EQ(GetPoolAllocationCount(), 0u);
  void* c = AllocMemory(10, "t");
  ASSERT_NE(c, nullptr);
  FreeMemory(c, "t");
  EXPECT_EQ(Blocks(GetFreePool()), std::vector<PoolBlock*>{HeaderOf(c)});
}

TEST_F(PoolTest, HeaderAndTrailerChecksSeeDamage) {
  char* p = static_cast<char*>(AllocMemory(10, "varstore", 77));
  PoolBlock* h = HeaderOf(p);
  EXPECT_TRUE(IsHeaderOkay(h));
  EXPECT_EQ(GetMemorySize(p), 10u);
  // With a damaged start mark the header is not believed, and the size is reported as 0.
  h->startSignature = 0x12345678;
  EXPECT_EQ(IsHeaderOkay(h), 0);
  EXPECT_EQ(GetMemorySize(p), 0u);
  EXPECT_EQ(IsHeaderOkay(nullptr), 0);
  h->startSignature = POOL_START_SIGNATURE;
  EXPECT_TRUE(IsTrailerOkay(h));
  // Byte 10 is the first behind the size asked for and so the first of the end mark.
  p[10] = 'x';
  EXPECT_EQ(IsTrailerOkay(h), 0);
  EXPECT_EQ(IsTrailerOkay(nullptr), 0);
}

TEST_F(PoolTest, FaultInjectionRefusesExactlyTheNthAllocation) {
  // Counted calls: allocations (also those served from the free pool) and
  // resizes that need a larger block; a resize in place is neither.
  void* block = nullptr;
  // Leaves one live block and one free block, both of capacity 64, and accounts for two counted
  // allocations.
  auto setUp = [&] {
    block = AllocMemory(20, "t");
    FreeMemory(AllocMemory(10, "t"), "t");
    ASSERT_NE(block, nullptr);
  };
  // Makes four counted calls: an allocation from the free list, the growth to 200, a resize of
  // null and a last allocation. The resize to 60 fits into 64 and is not counted, so it must
  // succeed in every round.
  auto workload = [&] {
    std::vector<bool> results;
    results.push_back(AllocMemory(10, "t") != nullptr);
    if (!results.back()) {
      // A refused allocation must leave the free block in its list, since nobody received it.
      EXPECT_EQ(Capacities(GetFreePool()), std::vector<uint32_t>{64});  // not taken
    }
    EXPECT_EQ(ResizeMemory(block, 60, "t"), block);
    void* grown = ResizeMemory(block, 200, "t");
    results.push_back(grown != nullptr);
    if (grown) {
      // The reference is replaced only after success; on a refusal the old one is still the valid
      // one.
      block = grown;
    } else {
      EXPECT_EQ(GetMemorySize(block), 60u);  // the old block stays good
    }
    results.push_back(ResizeMemory(nullptr, 10, "t") != nullptr);
    results.push_back(AllocMemory(5, "t") != nullptr);
    return results;
  };

  setUp();
  const uint64_t before = GetPoolAllocationCount();
  EXPECT_EQ(before, 2u);
  EXPECT_EQ(workload(), std::vector<bool>(4, true));
  const uint64_t count = GetPoolAllocationCount() - before;
  EXPECT_EQ(count, 4u);

  // Repeats the work from a fresh pool with a different call refused each time. With n = 2 the
  // results are true, false, true, true: only the growth fails and the later calls go on as usual.
  for (uint64_t n = 1; n <= count; ++n) {
    SCOPED_TRACE(n);
    InitializeMemoryPool();
    setUp();
    // Set after setUp, so the count to the refused call begins with the workload.
    SetPoolFailAfter(n);
    std::vector<bool> results = workload();
    ASSERT_EQ(results.size(), count);
    for (uint64_t i = 0; i < count; ++i) EXPECT_EQ(results[i], i + 1 != n) << "call " << i + 1;
    EXPECT_NE(AllocMemory(1, "t"), nullptr);  // refused once only
    ReleaseMemoryPool();
  }
}

TEST_F(PoolDeathTest, ReleasingWhatThePoolDidNotHandOutIsFatal) {
  struct Case {
    const char* name;
    std::function<void()> run;
  };
  // Static, so that the lambdas can use it without a capture. The pointer passed lies 64 bytes in,
  // so the bytes before it, where a header would be, still belong to the array.
  static char notFromPool[256];
  const std::vector<Case> cases = {
      {"double release",
       [] {
         void* p = AllocMemory(10, "t");
         FreeMemory(p, "t");
         FreeMemory(p, "t");
       }},
      {"stray pointer", [] { FreeMemory(notFromPool + 64, "t"); }},
      {"inside a block",
       [] {
         char* p = static_cast<char*>(AllocMemory(100, "t"));
         FreeMemory(p + 16, "t");
       }},
      {"resize after release",
       [] {
         void* p = AllocMemory(10, "t");
         FreeMemory(p, "t");
         ResizeMemory(p, 20, "t");
       }},
      {"resize of a stray pointer", [] { ResizeMemory(notFromPool + 64, 5, "t"); }},
  };
  // EXPECT_EXIT runs the statement in a child process, so the fatal exit ends only the child and
  // this process goes on with its pool untouched.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The message goes to the console (standard output); send it where the
    // death test can match it.
    EXPECT_EXIT(
        {
          dup2(2, 1);
          c.run();
        },
        ::testing::ExitedWithCode(1), STRAY_MESSAGE);
  }
}

}  // namespace

// The capacity-class index against the plain rule it stands in for: an
// allocation takes the first block of the free pool, walked from its head,
// whose capacity holds the size, and a new block when none does. Random
// allocations, releases and resizes of sizes small and large.
TEST(PoolComparison, IndexedFirstFitTakesWhatAWalkOfTheFreePoolTakes) {
  InitializeMemoryPool();
  std::mt19937 random(20261223);
  std::vector<void*> live;
  // Picks one of four ranges with equal chance, so that small requests stay frequent while the
  // larger ranges reach other capacity classes.
  auto randomSize = [&] {
    switch (random() % 4) {
      case 0:
        return 1 + random() % 64;
      case 1:
        return 1 + random() % 600;
      case 2:
        return 1 + random() % 5000;
      default:
        return 1 + random() % 30000;
    }
  };
  for (int step = 0; step < 30000; ++step) {
    unsigned action = random() % 10;
    if (action < 5 || live.empty()) {
      size_t size = randomSize();
      // The expected block has to be looked up before the call, because AllocMemory takes it out
      // of the free list.
      PoolBlock* expected = nullptr;
      for (PoolBlock* b = GetFreePool()->head; b != nullptr; b = b->next) {
        if (b->capacity >= size) {
          expected = b;
          break;
        }
      }
      void* reference = AllocMemory(size, "compare");
      ASSERT_NE(reference, nullptr);
      // Without a fitting block the address of the new one cannot be foretold, so only its being
      // there is checked.
      if (expected != nullptr) {
        ASSERT_EQ(HeaderOf(reference), expected) << "step " << step << ", size " << size;
      }
      live.push_back(reference);
    } else if (action < 9) {
      size_t i = random() % live.size();
      FreeMemory(live[i], "compare");
      live[i] = live.back();
      live.pop_back();
    } else {
      // Resizing may move a block or change its capacity, which varies what later reaches the free
      // list.
      size_t i = random() % live.size();
      void* resized = ResizeMemory(live[i], randomSize(), "compare");
      ASSERT_NE(resized, nullptr);
      live[i] = resized;
    }
  }
  for (void* reference : live) FreeMemory(reference, "compare");
  EXPECT_EQ(GetReservedPool()->head, nullptr);
  ReleaseMemoryPool();
}

// The trim against its rule: after a release, while the free pool holds
// more than the limit, the first block from the head whose capacity no
// other exceeds goes back to the heap. Sizes cluster in a few capacity
// classes, so that classes hold many blocks of equal and near capacities,
// with now and then a block past 64 KiB; the free pool after each release
// must be the one the rule leaves.
TEST(PoolComparison, TrimReturnsWhatTheRuleReturns) {
  InitializeMemoryPool();
  std::mt19937 random(20261224);
  std::vector<void*> live;
  auto randomSize = [&]() -> size_t {
    // Of 40 draws, one gives a block of 70000 to 119999, seven give 100 to 107, sixteen give 2048
    // to 4095 and the other sixteen 65 to 124.
    unsigned pick = random() % 40;
    if (pick == 0) return 70000 + random() % 50000;
    if (pick < 8) return 100 + random() % 8;
    if (pick < 24) return 2048 + random() % 2048;
    return 65 + random() % 60;
  };
  for (int step = 0; step < 20000; ++step) {
    if (random() % 2 == 0 || live.empty()) {
      void* reference = AllocMemory(randomSize(), "compare");
      ASSERT_NE(reference, nullptr);
      live.push_back(reference);
      continue;
    }
    size_t i = random() % live.size();
    // The model is the free list before the release with the released block at its end, so it has
    // to be taken before FreeMemory changes the list.
    std::vector<PoolBlock*> expected = Blocks(GetFreePool());
    expected.push_back(HeaderOf(live[i]));
    uint64_t total = 0;
    for (PoolBlock* b : expected) total += b->capacity;
    // With a free list within the limit beforehand, one pass is enough: the block taken out is at
    // least as large as the one just added.
    while (total > POOL_FREE_LIMIT) {
      auto largest = expected.begin();
      for (auto b = expected.begin(); b != expected.end(); ++b) {
        // Strictly greater, so the first of several equally large blocks is the one that goes.
        if ((*b)->capacity > (*largest)->capacity) largest = b;
      }
      total -= (*largest)->capacity;
      expected.erase(largest);
    }
    FreeMemory(live[i], "compare");
    live[i] = live.back();
    live.pop_back();
    // Compares the addresses in order, so a wrong choice between equal blocks is noticed too, as
    // is a list left in another order.
    ASSERT_EQ(Blocks(GetFreePool()), expected) << "step " << step;
  }
  // Blocks still in live are given up together with the free ones; their references must not be
  // used after this.
  ReleaseMemoryPool();
}
