// Byte scanning: the first of a few stop bytes in a run of bytes, looked
// for many bytes at a time (16 with SSE2, 8 in a machine word elsewhere),
// and the copy of the short runs found between them. A ByteSet is a plain
// record its owner builds once, at compile time when its bytes are known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr unsigned BYTE_SET_MAX = 8;
constexpr unsigned BYTE_SET_SPREAD = 16;

struct ByteSet {
  // Each stop byte repeated across a vector; slots past `count` repeat the
  // first stop.
  alignas(16) unsigned char spread[BYTE_SET_MAX][BYTE_SET_SPREAD];
  bool member[256];  // for the bytes too few for a whole vector
  uint8_t count;     // distinct stops, at least one
};

// A set of the distinct bytes among the first `length` given (a repeated
// byte counts once); 0 when there are none or more than BYTE_SET_MAX.
constexpr int MakeByteSet(ByteSet* set, const char* bytes, size_t length) {
  *set = ByteSet{};
  for (size_t i = 0; i < length; ++i) {
    auto byte = static_cast<unsigned char>(bytes[i]);
    if (set->member[byte]) continue;
    if (set->count == BYTE_SET_MAX) return 0;
    set->member[byte] = true;
    for (unsigned char& slot : set->spread[set->count]) slot = byte;
    ++set->count;
  }
  if (set->count == 0) return 0;
  for (unsigned s = set->count; s < BYTE_SET_MAX; ++s) {
    for (unsigned char& slot : set->spread[s]) slot = set->spread[0][0];
  }
  return 1;
}

// The first byte of [from, end) at or after a few bytes looked up one by
// one, in the set, or end; many bytes at a time. Reads no byte outside the
// range.
const unsigned char* FindFirstOfAfterPrefix(const ByteSet* set, const unsigned char* from,
                                            const unsigned char* end);

// The first byte of [from, end) that is in the set, or end. Runs between
// stops are short as a rule (a line end between two tags, a tag's name):
// their first bytes are looked up here, inline, before the search of a
// longer run. Reads no byte outside the range.
constexpr unsigned BYTE_SCAN_PREFIX = 16;

inline const unsigned char* FindFirstOf(const ByteSet* set, const unsigned char* from,
                                        const unsigned char* end) {
  if (end - from < BYTE_SCAN_PREFIX) {
    while (from != end && !set->member[*from]) ++from;
    return from;
  }
  for (unsigned i = 0; i < BYTE_SCAN_PREFIX; ++i) {
    if (set->member[from[i]]) return from + i;
  }
  return FindFirstOfAfterPrefix(set, from + BYTE_SCAN_PREFIX, end);
}

// As FindFirstOf, a machine word at a time, on every machine: what it does
// where there is no SSE2.
const unsigned char* FindFirstOfByWords(const ByteSet* set, const unsigned char* from,
                                        const unsigned char* end);

// As memcpy of two ranges that do not overlap. The runs between stops are
// short as a rule (a tag's name, a blank between two tags): up to 16 bytes
// are copied inline, as two pieces of a fixed size that may overlap each
// other, instead of through a call.
inline void CopyShortRun(void* to, const void* from, size_t count) {
  auto* target = static_cast<unsigned char*>(to);
  const auto* source = static_cast<const unsigned char*>(from);
  if (count > 16) {
    std::memcpy(target, source, count);
  } else if (count >= 8) {
    uint64_t head, tail;
    std::memcpy(&head, source, 8);
    std::memcpy(&tail, source + count - 8, 8);
    std::memcpy(target, &head, 8);
    std::memcpy(target + count - 8, &tail, 8);
  } else if (count >= 4) {
    uint32_t head, tail;
    std::memcpy(&head, source, 4);
    std::memcpy(&tail, source + count - 4, 4);
    std::memcpy(target, &head, 4);
    std::memcpy(target + count - 4, &tail, 4);
  } else if (count >= 2) {
    uint16_t head, tail;
    std::memcpy(&head, source, 2);
    std::memcpy(&tail, source + count - 2, 2);
    std::memcpy(target, &head, 2);
    std::memcpy(target + count - 2, &tail, 2);
  } else if (count == 1) {
    target[0] = source[0];
  }
}
