// Byte scanning. A vector or word is read only where that many bytes lie
// inside the range: the bytes after the last whole one are read as the
// range's last vector or word, which overlaps bytes already found to hold
// no stop, and a range too short for one word is looked up byte by byte.
// No read ever leaves the range.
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

// The stops of the set in the word, marked as ZeroBytes marks.
static uint64_t StopsInWord(const uint64_t* spread, unsigned count, const unsigned char* at) {
  uint64_t word;
  std::memcpy(&word, at, 8);
  uint64_t marks = 0;
  for (unsigned s = 0; s < count; ++s) marks |= ZeroBytes(word ^ spread[s]);
  return marks;
}

const unsigned char* FindFirstOfByWords(const ByteSet* set, const unsigned char* from,
                                        const unsigned char* end) {
  if (end - from < 8) return FindFirstOfBytes(set, from, end);
  uint64_t spread[BYTE_SET_MAX];
  unsigned count = set->count;
  for (unsigned s = 0; s < count; ++s) std::memcpy(&spread[s], set->spread[s], 8);
  for (; end - from >= 8; from += 8) {
    uint64_t marks = StopsInWord(spread, count, from);
    if (marks != 0) return from + FirstMarkedByte(marks);
  }
  if (from == end) return end;
  uint64_t marks = StopsInWord(spread, count, end - 8);
  return marks != 0 ? end - 8 + FirstMarkedByte(marks) : end;
}

#if defined(__SSE2__)
// The stops of the set in sixteen bytes, as a mask of their positions:
// compared with the set's first `STOPS` slots (its count, made a constant
// so that the loop over them unrolls).
template <unsigned STOPS>
static unsigned StopsInVector(const __m128i* spread, const unsigned char* at) {
  __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  __m128i hits = _mm_cmpeq_epi8(bytes, spread[0]);
  for (unsigned s = 1; s < STOPS; ++s) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(bytes, spread[s]));
  return static_cast<unsigned>(_mm_movemask_epi8(hits));
}

// Sixteen bytes at a time; a range too short for a vector goes by words.
template <unsigned STOPS>
static const unsigned char* FindFirstOfVectors(const ByteSet* set, const unsigned char* from,
                                               const unsigned char* end) {
  if (end - from < 16) return FindFirstOfByWords(set, from, end);
  __m128i spread[STOPS];
  for (unsigned s = 0; s < STOPS; ++s) {
    spread[s] = _mm_load_si128(reinterpret_cast<const __m128i*>(set->spread[s]));
  }
  for (; end - from >= 16; from += 16) {
    unsigned mask = StopsInVector<STOPS>(spread, from);
    if (mask != 0) return from + std::countr_zero(mask);
  }
  if (from == end) return end;
  unsigned mask = StopsInVector<STOPS>(spread, end - 16);
  return mask != 0 ? end - 16 + std::countr_zero(mask) : end;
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
