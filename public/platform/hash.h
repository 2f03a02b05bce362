// The program's one hash of bytes, FNV-1a: 64 bits for the settings, the
// keys of names and files and the build log's index, 32 bits a byte at a
// time for the stores' indexes of names. Not for anything an attacker
// could collide to gain something: equal hashes are only ever a reason to
// look closer or to rebuild.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

constexpr uint64_t FNV_OFFSET = 0xcbf29ce484222325ULL;
constexpr uint64_t FNV_PRIME = 0x100000001b3ULL;

inline uint64_t HashBytes(uint64_t hash, const void* data, size_t length) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < length; ++i) {
    hash ^= bytes[i];
    hash *= FNV_PRIME;
  }
  return hash;
}

// A text with its terminator, so that "ab","c" and "a","bc" differ; none
// counts as empty.
inline uint64_t HashText(uint64_t hash, const char* text) {
  return text != nullptr ? HashBytes(hash, text, std::strlen(text) + 1) : HashBytes(hash, "", 1);
}

constexpr uint32_t FNV32_OFFSET = 2166136261u;
constexpr uint32_t FNV32_PRIME = 16777619u;

inline uint32_t HashByte32(uint32_t hash, unsigned char byte) {
  return (hash ^ byte) * FNV32_PRIME;
}
