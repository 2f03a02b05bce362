// BMP size reader. A 14-byte file header ("BM", file length, offset of the
// pixels) is followed by a bitmap header that starts with its own length:
// 12 bytes (OS/2 1.x) holds 16-bit width and height; every later kind
// holds signed 32-bit ones, a negative height marking rows stored top down.

#include "image/bmp.h"

#include <cstdint>

#include "image/bytes.h"

static constexpr size_t BMP_READ_SIZE = 26;  // file header, header length, 32-bit size
static constexpr uint32_t BMP_CORE_HEADER = 12;
static constexpr uint32_t BMP_HEADER_SIZES[] = {12, 16, 40, 52, 56, 64, 108, 124};

static int KnownHeaderSize(uint32_t size) {
  for (uint32_t known : BMP_HEADER_SIZES) {
    if (size == known) return 1;
  }
  return 0;
}

static int ReadBmpHeader(HostStream* stream, unsigned char* bytes) {
  if (!ReadImageBytes(stream, 0, bytes, BMP_READ_SIZE)) return 0;
  return bytes[0] == 'B' && bytes[1] == 'M' && KnownHeaderSize(LittleEndian32(bytes + 14));
}

int IsBmpFile(HostStream* stream) {
  unsigned char bytes[BMP_READ_SIZE];
  return ReadBmpHeader(stream, bytes);
}

int GetBmpDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  unsigned char bytes[BMP_READ_SIZE];
  if (!ReadBmpHeader(stream, bytes)) return 0;
  uint32_t w;
  uint32_t h;
  if (LittleEndian32(bytes + 14) == BMP_CORE_HEADER) {
    w = LittleEndian16(bytes + 18);
    h = LittleEndian16(bytes + 20);
  } else {
    int32_t signedWidth = static_cast<int32_t>(LittleEndian32(bytes + 18));
    int32_t signedHeight = static_cast<int32_t>(LittleEndian32(bytes + 22));
    if (signedWidth <= 0 || signedHeight == INT32_MIN) return 0;
    w = static_cast<uint32_t>(signedWidth);
    h = static_cast<uint32_t>(signedHeight < 0 ? -signedHeight : signedHeight);
  }
  if (w == 0 || h == 0) return 0;
  *width = w;
  *height = h;
  return 1;
}
