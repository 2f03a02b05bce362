// JPEG size reader. After the start of image every marker but the few that
// stand alone opens a segment whose 2-byte length counts itself and its
// contents; the walk passes each segment by that length, so that bytes
// inside one (an Exif thumbnail with a frame header of its own, say) are
// never taken for markers. Bytes that are not a marker between segments
// are passed over, and so are fill bytes before a marker code.

#include "image/jpeg.h"

#include <cstring>

#include "image/bytes.h"
#include "image/exif.h"
#include "platform/host.h"

static constexpr int JPEG_MARKER_PREFIX = 0xFF;
static constexpr int JPEG_START_OF_IMAGE = 0xD8;
static constexpr int JPEG_END_OF_IMAGE = 0xD9;
static constexpr int JPEG_APP1 = 0xE1;
static constexpr int JPEG_START_OF_SCAN = 0xDA;
static constexpr uint32_t JPEG_LENGTH_SIZE = 2;
static constexpr uint32_t JPEG_FRAME_SIZE = 5;  // precision, lines, samples per line
static constexpr size_t EXIF_IDENTIFIER_SIZE = 6;
// A skip up to this far reads through the buffer instead of seeking.
static constexpr uint64_t JPEG_SKIP_BY_READING = 16384;

// The stream and the offset of its next byte, which the walk keeps itself.
struct JpegCursor {
  HostStream* stream;
  uint64_t offset;
};

// Codes 0xC0 to 0xCF introduce a frame, except 0xC4 (Huffman tables) and
// 0xC8, 0xCC (reserved and arithmetic-coding conditioning).
static int IsStartOfFrame(int code) {
  return code >= 0xC0 && code <= 0xCF && code != 0xC4 && code != 0xC8 && code != 0xCC;
}

// TEM (0x01), the restart markers, start and end of image stand alone; 0x00
// is no marker at all (a stuffed 0xFF of coded data).
static int StandsAlone(int code) { return code <= 0x01 || (code >= 0xD0 && code <= 0xD9); }

static int JpegReadByte(JpegCursor* cursor, int* byte) {
  int c = HostGetChar(cursor->stream);
  if (c == HOST_EOF) return 0;
  ++cursor->offset;
  *byte = c;
  return 1;
}

static int JpegReadWord(JpegCursor* cursor, uint32_t* number) {
  int high;
  int low;
  if (!JpegReadByte(cursor, &high) || !JpegReadByte(cursor, &low)) return 0;
  *number = static_cast<uint32_t>(high * 256 + low);
  return 1;
}

// Moves to `target`: forward by a little reads on through the buffer,
// anything else seeks.
static int JpegMoveTo(JpegCursor* cursor, uint64_t target) {
  if (target >= cursor->offset && target - cursor->offset <= JPEG_SKIP_BY_READING) {
    int byte;
    while (cursor->offset < target) {
      if (!JpegReadByte(cursor, &byte)) return 0;
    }
    return 1;
  }
  cursor->offset = target;
  unsigned char none;
  return ReadImageBytes(cursor->stream, target, &none, 0);
}

static int JpegStartOfImage(JpegCursor* cursor) {
  int first;
  int second;
  if (!HostSeek(cursor->stream, 0, HOST_SEEK_SET)) return 0;
  cursor->offset = 0;
  if (!JpegReadByte(cursor, &first) || !JpegReadByte(cursor, &second)) return 0;
  return first == JPEG_MARKER_PREFIX && second == JPEG_START_OF_IMAGE;
}

// Passes over everything up to a 0xFF and over fill bytes after it; the first
// byte that is not 0xFF is the marker code.
static int JpegNextMarker(JpegCursor* cursor, int* code) {
  int byte;
  do {
    if (!JpegReadByte(cursor, &byte)) return 0;
  } while (byte != JPEG_MARKER_PREFIX);
  do {
    if (!JpegReadByte(cursor, &byte)) return 0;
  } while (byte == JPEG_MARKER_PREFIX);
  *code = byte;
  return 1;
}

int IsJpegFile(HostStream* stream) {
  JpegCursor cursor = {stream, 0};
  int byte;
  int code;
  uint32_t length;
  if (!JpegStartOfImage(&cursor)) return 0;
  // A marker follows at once: no byte passed over before its 0xFF.
  if (HostPeekChar(stream) != JPEG_MARKER_PREFIX || !JpegNextMarker(&cursor, &code)) return 0;
  if (code == 0x00 || code == JPEG_START_OF_IMAGE || code == JPEG_END_OF_IMAGE) return 0;
  if (StandsAlone(code)) return JpegReadByte(&cursor, &byte) && byte == JPEG_MARKER_PREFIX;
  return JpegReadWord(&cursor, &length) && length >= JPEG_LENGTH_SIZE;
}

// The orientation an APP1 segment gives when it is an Exif block.
static uint32_t SegmentOrientation(JpegCursor* cursor, uint32_t size) {
  unsigned char identifier[EXIF_IDENTIFIER_SIZE];
  if (size < EXIF_IDENTIFIER_SIZE) return EXIF_ORIENTATION_NONE;
  uint64_t start = cursor->offset;
  // The stream moves here: the cursor no longer knows where, so that the
  // next move seeks.
  cursor->offset = UINT64_MAX;
  if (!ReadImageBytes(cursor->stream, start, identifier, sizeof identifier) ||
      memcmp(identifier, "Exif\0\0", EXIF_IDENTIFIER_SIZE) != 0) {
    return EXIF_ORIENTATION_NONE;
  }
  return ReadExifOrientation(cursor->stream, start + EXIF_IDENTIFIER_SIZE,
                             size - static_cast<uint32_t>(EXIF_IDENTIFIER_SIZE));
}

static int ReadFrameSize(JpegCursor* cursor, uint32_t size, uint32_t* width, uint32_t* height) {
  int precision;
  if (size < JPEG_FRAME_SIZE || !JpegReadByte(cursor, &precision)) return 0;
  return JpegReadWord(cursor, height) && JpegReadWord(cursor, width);
}

int GetJpegDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  JpegCursor cursor = {stream, 0};
  uint32_t orientation = EXIF_ORIENTATION_NONE;
  int code;
  uint32_t length;
  if (!JpegStartOfImage(&cursor)) return 0;
  for (;;) {
    if (!JpegNextMarker(&cursor, &code)) return 0;
    if (StandsAlone(code)) continue;
    if (code == JPEG_START_OF_SCAN) return 0;
    if (!JpegReadWord(&cursor, &length) || length < JPEG_LENGTH_SIZE) return 0;
    uint32_t size = length - JPEG_LENGTH_SIZE;
    uint64_t end = cursor.offset + size;
    if (IsStartOfFrame(code)) {
      uint32_t w;
      uint32_t h;
      if (!ReadFrameSize(&cursor, size, &w, &h)) return 0;
      bool swap = ExifOrientationSwapsSize(orientation);
      *width = swap ? h : w;
      *height = swap ? w : h;
      return 1;
    }
    // The first Exif block is the one readers go by.
    if (code == JPEG_APP1 && orientation == EXIF_ORIENTATION_NONE) {
      orientation = SegmentOrientation(&cursor, size);
    }
    if (!JpegMoveTo(&cursor, end)) return 0;
  }
}
