// Byte scanning against a byte-by-byte search: every stop byte in every
// position of a run that crosses vector and word boundaries, the end of the
// range in every position, NUL and bytes of 128 and above as stops and as
// ordinary bytes, and sets of every size. The ranges are exact heap
// blocks, so under AddressSanitizer a read past their end fails the test.
// Short copies against the bytes they should write.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "support/bytescan.h"

namespace {

using Finder = const unsigned char* (*)(const ByteSet*, const unsigned char*, const unsigned char*);

struct NamedFinder {
  const char* name;
  Finder find;
};

const NamedFinder FINDERS[] = {{"FindFirstOf", FindFirstOf},
                               {"FindFirstOfByWords", FindFirstOfByWords}};

size_t FirstOfByBytes(const std::string& stops, const unsigned char* bytes, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (stops.find(static_cast<char>(bytes[i])) != std::string::npos) return i;
  }
  return length;
}

// The bytes in a block of exactly their length.
std::unique_ptr<unsigned char[]> ExactBlock(const std::string& bytes) {
  auto block = std::make_unique<unsigned char[]>(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) block[i] = static_cast<unsigned char>(bytes[i]);
  return block;
}

ByteSet SetOf(const std::string& stops) {
  ByteSet set;
  EXPECT_EQ(MakeByteSet(&set, stops.data(), stops.size()), 1) << stops;
  return set;
}

// Ordinary bytes around the stops: letters, a blank, bytes 0x80 and 0xFF
// and, when they are no stop, NUL and '<'.
std::string Filler(size_t length, const std::string& stops) {
  static const std::string kinds = std::string("ab \x80\xFF", 5) + std::string(1, '\0') + "<";
  std::string filler;
  for (size_t i = 0; filler.size() < length; ++i) {
    char c = kinds[i % kinds.size()];
    if (stops.find(c) == std::string::npos) filler += c;
  }
  return filler;
}

const std::string STOP_SETS[] = {
    std::string("<"),       std::string("<$\n\r"),    std::string(">\"'\n\r\0]", 7),
    std::string("\x80", 1), std::string("\xFF\0", 2), std::string("abcdefgh"),
};

TEST(ByteScan, EveryStopInEveryPositionAndEveryEnd) {
  // More than the bytes looked up one by one, two vectors and four words.
  constexpr size_t LONGEST = BYTE_SCAN_PREFIX + 40;
  for (const std::string& stops : STOP_SETS) {
    ByteSet set = SetOf(stops);
    for (size_t length = 0; length <= LONGEST; ++length) {
      std::string plain = Filler(length, stops);
      for (const NamedFinder& finder : FINDERS) {
        auto block = ExactBlock(plain);
        EXPECT_EQ(finder.find(&set, block.get(), block.get() + length), block.get() + length)
            << finder.name << " no stop, length " << length;
      }
      for (size_t at = 0; at < length; ++at) {
        for (char stop : stops) {
          std::string bytes = plain;
          bytes[at] = stop;
          if (at + 3 < length) bytes[at + 3] = stop;  // a later stop changes nothing
          auto block = ExactBlock(bytes);
          size_t expected = FirstOfByBytes(stops, block.get(), length);
          ASSERT_EQ(expected, at);
          for (const NamedFinder& finder : FINDERS) {
            EXPECT_EQ(finder.find(&set, block.get(), block.get() + length) - block.get(),
                      static_cast<ptrdiff_t>(at))
                << finder.name << " stop " << static_cast<int>(static_cast<unsigned char>(stop))
                << " at " << at << " of " << length;
          }
        }
      }
    }
  }
}

// A range that starts anywhere in a block: unaligned loads, and the end of
// the range short of the block's.
TEST(ByteScan, RangesInsideABlockStopAtTheirOwnEnd) {
  ByteSet set = SetOf("<\n");
  std::string bytes = Filler(64, "<\n");
  bytes[50] = '<';
  auto block = ExactBlock(bytes);
  for (size_t start = 0; start <= 50; ++start) {
    for (const NamedFinder& finder : FINDERS) {
      EXPECT_EQ(finder.find(&set, block.get() + start, block.get() + 64) - block.get(), 50)
          << finder.name << " from " << start;
      EXPECT_EQ(finder.find(&set, block.get() + start, block.get() + 50) - block.get(), 50)
          << finder.name << " from " << start << " to the stop";
    }
  }
}

TEST(ByteScan, SetsCountDistinctBytesUpToTheirSize) {
  ByteSet set;
  ASSERT_EQ(MakeByteSet(&set, "<<$<", 4), 1);
  EXPECT_EQ(set.count, 2);
  EXPECT_TRUE(set.member[static_cast<unsigned char>('$')]);
  EXPECT_FALSE(set.member[static_cast<unsigned char>('>')]);
  EXPECT_EQ(set.spread[7][15], '<');  // an unused slot repeats the first stop
  EXPECT_EQ(MakeByteSet(&set, "abcdefgh", 8), 1);
  EXPECT_EQ(MakeByteSet(&set, "abcdefghi", 9), 0);
  EXPECT_EQ(MakeByteSet(&set, "", 0), 0);
}

}  // namespace

// Every length a short copy handles in pieces and a few it hands to
// memcpy, at every offset into a target of its own: the bytes copied are
// the source's, and not one byte before or after the copy changes. The
// source is an exact heap block, so a read past it fails under
// AddressSanitizer.
TEST(ByteScan, ShortCopiesWriteExactlyTheirBytes) {
  for (size_t count = 0; count <= 40; ++count) {
    std::string bytes;
    for (size_t i = 0; i < count; ++i) bytes += static_cast<char>('a' + i % 26);
    auto source = ExactBlock(bytes);
    for (size_t offset = 0; offset < 3; ++offset) {
      std::string target(count + 6, '#');
      CopyShortRun(&target[offset], source.get(), count);
      std::string expected(count + 6, '#');
      expected.replace(offset, count, bytes);
      ASSERT_EQ(target, expected) << "count " << count << ", offset " << offset;
    }
  }
}
