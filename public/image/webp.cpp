// WebP size reader. The file is "RIFF", a length, "WEBP", then chunks of a
// four-character type and a little-endian length; the first chunk tells the
// kind of file and holds the size in its first bytes.

#include "image/webp.h"

#include <cstring>

#include "image/bytes.h"
#include "platform/host.h"

static constexpr size_t WEBP_SIGNATURE_SIZE = 12;
static constexpr uint64_t WEBP_CHUNK_OFFSET = 12;
static constexpr size_t WEBP_CHUNK_HEADER_SIZE = 8;  // type and length
static constexpr size_t WEBP_DATA_READ = 10;         // the most any of the sizes needs
static constexpr size_t VP8L_DATA_READ = 5;          // a lossless stream may be shorter
static constexpr unsigned char VP8L_SIGNATURE = 0x2F;
static constexpr uint32_t VP8_SIZE_MASK = 0x3FFF;  // the top two bits are a scale

int IsWebpFile(HostStream* stream) {
  unsigned char signature[WEBP_SIGNATURE_SIZE];
  if (!ReadImageBytes(stream, 0, signature, sizeof signature)) return 0;
  return memcmp(signature, "RIFF", 4) == 0 && memcmp(signature + 8, "WEBP", 4) == 0;
}

// Lossy: a 3-byte frame tag, the start code 9D 01 2A, then 14-bit width and
// height.
static int Vp8Size(const unsigned char* data, uint32_t* width, uint32_t* height) {
  if (data[3] != 0x9D || data[4] != 0x01 || data[5] != 0x2A) return 0;
  *width = LittleEndian16(data + 6) & VP8_SIZE_MASK;
  *height = LittleEndian16(data + 8) & VP8_SIZE_MASK;
  return 1;
}

// Lossless: the signature byte, then width - 1 and height - 1 in 14 bits each.
static int Vp8lSize(const unsigned char* data, uint32_t* width, uint32_t* height) {
  if (data[0] != VP8L_SIGNATURE) return 0;
  uint32_t bits = LittleEndian32(data + 1);
  *width = (bits & VP8_SIZE_MASK) + 1;
  *height = (bits >> 14 & VP8_SIZE_MASK) + 1;
  return 1;
}

// Extended: flags and three reserved bytes, then the canvas width - 1 and
// height - 1 in 24 bits each.
static int Vp8xSize(const unsigned char* data, uint32_t* width, uint32_t* height) {
  *width = LittleEndian24(data + 4) + 1;
  *height = LittleEndian24(data + 7) + 1;
  return 1;
}

int GetWebpDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  unsigned char chunk[WEBP_CHUNK_HEADER_SIZE];
  unsigned char data[WEBP_DATA_READ];
  if (!IsWebpFile(stream)) return 0;
  if (!ReadImageBytes(stream, WEBP_CHUNK_OFFSET, chunk, sizeof chunk)) return 0;
  bool lossless = memcmp(chunk, "VP8L", 4) == 0;
  size_t needed = lossless ? VP8L_DATA_READ : WEBP_DATA_READ;
  if (HostRead(stream, data, needed) != needed) return 0;
  uint32_t w = 0;
  uint32_t h = 0;
  int found = 0;
  if (memcmp(chunk, "VP8 ", 4) == 0) {
    found = Vp8Size(data, &w, &h);
  } else if (lossless) {
    found = Vp8lSize(data, &w, &h);
  } else if (memcmp(chunk, "VP8X", 4) == 0) {
    found = Vp8xSize(data, &w, &h);
  }
  if (!found || w == 0 || h == 0) return 0;
  *width = w;
  *height = h;
  return 1;
}
