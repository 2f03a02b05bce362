// JPEG size reader: recognises JFIF files by their APP0 segment and takes the
// size from the first start-of-frame header. Segments are not skipped by their
// length: the scan looks for each next 0xFF, and ends at the first start of
// scan or at the end of the file.

#include "image/jpeg.h"

#include <cstring>

#include "platform/host.h"

static constexpr int JPEG_MARKER_PREFIX = 0xFF;
static constexpr int JPEG_START_OF_IMAGE = 0xD8;
static constexpr int JPEG_APP0 = 0xE0;
static constexpr int JPEG_START_OF_SCAN = 0xDA;
static constexpr size_t JFIF_IDENTIFIER_SIZE = 5;

// Codes 0xC0 to 0xCF introduce a frame, except 0xC4 (Huffman tables) and
// 0xC8, 0xCC (reserved and arithmetic-coding conditioning).
static int IsStartOfFrame(int code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

static int JpegReadByte(HostStream* stream, int* byte) {
  int c = HostGetChar(stream);
  if (c == HOST_EOF) return 0;
  *byte = c;
  return 1;
}

static int JpegReadWord(HostStream* stream, uint16_t* number) {
  int high;
  int low;
  if (!JpegReadByte(stream, &high) || !JpegReadByte(stream, &low)) return 0;
  *number = static_cast<uint16_t>(high * 256 + low);
  return 1;
}

static int JpegStartOfImage(HostStream* stream) {
  int first;
  int second;
  if (!HostSeek(stream, 0, HOST_SEEK_SET)) return 0;
  if (!JpegReadByte(stream, &first) || !JpegReadByte(stream, &second)) return 0;
  return first == JPEG_MARKER_PREFIX && second == JPEG_START_OF_IMAGE;
}

// Passes over everything up to a 0xFF and over fill bytes after it; the first
// byte that is not 0xFF is the marker code.
static int JpegNextMarker(HostStream* stream, int* code) {
  int byte;
  do {
    if (!JpegReadByte(stream, &byte)) return 0;
  } while (byte != JPEG_MARKER_PREFIX);
  do {
    if (!JpegReadByte(stream, &byte)) return 0;
  } while (byte == JPEG_MARKER_PREFIX);
  *code = byte;
  return 1;
}

int IsJpegFile(HostStream* stream) {
  int code;
  unsigned char identifier[JFIF_IDENTIFIER_SIZE];
  if (!JpegStartOfImage(stream)) return 0;
  if (!JpegNextMarker(stream, &code) || code != JPEG_APP0) return 0;
  if (!HostSeek(stream, 2, HOST_SEEK_CUR)) return 0;  // the segment length
  if (HostRead(stream, identifier, JFIF_IDENTIFIER_SIZE) != JFIF_IDENTIFIER_SIZE) return 0;
  return memcmp(identifier, "JFIF", JFIF_IDENTIFIER_SIZE) == 0;  // with its zero
}

int GetJpegDimensions(HostStream* stream, uint16_t* width, uint16_t* height) {
  int code;
  if (!JpegStartOfImage(stream)) return 0;
  for (;;) {
    if (!JpegNextMarker(stream, &code)) return 0;
    if (code == JPEG_START_OF_SCAN) return 0;
    if (!IsStartOfFrame(code)) continue;
    // Over the segment length and the sample precision to the line count.
    if (!HostSeek(stream, 3, HOST_SEEK_CUR)) return 0;
    uint16_t lines;
    uint16_t samples;
    if (!JpegReadWord(stream, &lines) || !JpegReadWord(stream, &samples)) return 0;
    *height = lines;
    *width = samples;
    return 1;
  }
}
