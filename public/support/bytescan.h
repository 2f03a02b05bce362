// Byte scanning: the first of a few stop bytes in a run of bytes, looked
// for many bytes at a time (16 with SSE2, 8 in a machine word elsewhere).
// A ByteSet is a plain record its owner builds once, at compile time when
// its bytes are known then.
#pragma once

#include <cstddef>
#include <cstdint>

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
constexpr unsigned BYTE_SCAN_PREFIX = 8;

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
