// Byte access for the image readers: reads a run of bytes at an offset of a
// binary stream and decodes the big- and little-endian numbers of headers.
#pragma once

#include <cstddef>
#include <cstdint>

struct HostStream;

// Reads exactly `count` bytes at `offset`; 0 when the seek fails or the file
// ends first.
int ReadImageBytes(HostStream* stream, uint64_t offset, unsigned char* buffer, size_t count);

uint32_t BigEndian16(const unsigned char* bytes);
uint32_t BigEndian32(const unsigned char* bytes);
uint64_t BigEndian64(const unsigned char* bytes);
uint32_t LittleEndian16(const unsigned char* bytes);
uint32_t LittleEndian24(const unsigned char* bytes);
uint32_t LittleEndian32(const unsigned char* bytes);
