// PNG size reader: the signature, then the first chunk, which is IHDR with
// 13 bytes of data starting with the width and the height. An animated PNG
// keeps the same header; its frames lie within that size.

#include "image/png.h"

#include <cstring>

#include "image/bytes.h"

static constexpr size_t PNG_SIGNATURE_SIZE = 8;
static constexpr size_t PNG_HEADER_SIZE = 24;  // signature, IHDR length and type, size
static constexpr uint32_t PNG_IHDR_LENGTH = 13;
static constexpr uint32_t PNG_LARGEST_SIZE = 0x7FFFFFFF;
static const unsigned char PNG_SIGNATURE[PNG_SIGNATURE_SIZE] = {0x89, 'P',  'N',  'G',
                                                                0x0D, 0x0A, 0x1A, 0x0A};

int IsPngFile(HostStream* stream) {
  unsigned char signature[PNG_SIGNATURE_SIZE];
  if (!ReadImageBytes(stream, 0, signature, sizeof signature)) return 0;
  return memcmp(signature, PNG_SIGNATURE, PNG_SIGNATURE_SIZE) == 0;
}

int GetPngDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  unsigned char header[PNG_HEADER_SIZE];
  if (!ReadImageBytes(stream, 0, header, sizeof header)) return 0;
  if (BigEndian32(header + 8) != PNG_IHDR_LENGTH || memcmp(header + 12, "IHDR", 4) != 0) return 0;
  uint32_t w = BigEndian32(header + 16);
  uint32_t h = BigEndian32(header + 20);
  // Zero and sizes past 2^31 - 1 are not allowed in a PNG file.
  if (w == 0 || h == 0 || w > PNG_LARGEST_SIZE || h > PNG_LARGEST_SIZE) return 0;
  *width = w;
  *height = h;
  return 1;
}
