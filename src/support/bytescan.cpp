// Byte scanning. A whole vector or word is read only while that many bytes
// are left before the end, and the bytes after the last whole one are
// looked up one by one, so no read ever leaves the range.
#include "support/bytescan.h"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static const unsigned char* FindFirstOfBytes(const ByteSet* set, const unsigned char* from,
                                             const unsigned char* end) {
  while (from != end && !set->member[*from]) ++from;
  return from;
}

constexpr uint64_t LOW_SEVEN_BITS = 0x7F7F7F7F7F7F7F7Full;

// A word with the top bit set in exactly the bytes that are zero: no carry
// crosses from one byte into the next.
static uint64_t ZeroBytes(uint64_t word) {
  return ~(((word & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | word | LOW_SEVEN_BITS);
}

// Of the bytes marked in a ZeroBytes result, the one first in memory.
static size_t FirstMarkedByte(uint64_t marks) {
  if constexpr (std::endian::native == std::endian::little) {
    return static_cast<size_t>(std::countr_zero(marks)) / 8;
  } else {
    return static_cast<size_t>(std::countl_zero(marks)) / 8;
  }
}

const unsigned char* FindFirstOfByWords(const ByteSet* set, const unsigned char* from,
                                        const unsigned char* end) {
  uint64_t spread[BYTE_SET_MAX];
  for (unsigned s = 0; s < set->count; ++s) std::memcpy(&spread[s], set->spread[s], 8);
  while (end - from >= 8) {
    uint64_t word;
    std::memcpy(&word, from, 8);
    uint64_t marks = 0;
    for (unsigned s = 0; s < set->count; ++s) marks |= ZeroBytes(word ^ spread[s]);
    if (marks != 0) return from + FirstMarkedByte(marks);
    from += 8;
  }
  return FindFirstOfBytes(set, from, end);
}

#if defined(__SSE2__)
// Sixteen bytes at a time, compared with the set's first `STOPS` slots
// (the count, made a constant so that the loop holds no other).
template <unsigned STOPS>
static const unsigned char* FindFirstOfVectors(const ByteSet* set, const unsigned char* from,
                                               const unsigned char* end) {
  __m128i spread[STOPS];
  for (unsigned s = 0; s < STOPS; ++s) {
    spread[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(set->spread[s]));
  }
  while (end - from >= 16) {
    __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
    __m128i hits = _mm_cmpeq_epi8(bytes, spread[0]);
    for (unsigned s = 1; s < STOPS; ++s) {
      hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, spread[s]));
    }
    auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return from + std::countr_zero(mask);
    from += 16;
  }
  return FindFirstOfBytes(set, from, end);
}

const unsigned char* FindFirstOfAfterPrefix(const ByteSet* set, const unsigned char* from,
                                            const unsigned char* end) {
  switch (set->count) {
    case 1:
      return FindFirstOfVectors<1>(set, from, end);
    case 2:
      return FindFirstOfVectors<2>(set, from, end);
    case 3:
      return FindFirstOfVectors<3>(set, from, end);
    case 4:
      return FindFirstOfVectors<4>(set, from, end);
    case 5:
      return FindFirstOfVectors<5>(set, from, end);
    case 6:
      return FindFirstOfVectors<6>(set, from, end);
    case 7:
      return FindFirstOfVectors<7>(set, from, end);
    default:
      return FindFirstOfVectors<BYTE_SET_MAX>(set, from, end);
  }
}
#else
const unsigned char* FindFirstOfAfterPrefix(const ByteSet* set, const unsigned char* from,
                                            const unsigned char* end) {
  return FindFirstOfByWords(set, from, end);
}
#endif
