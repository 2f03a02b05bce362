// Exif orientation: reads the TIFF header, then the entries of the first
// image directory one by one until the Orientation tag.

#include "image/exif.h"

#include <cstring>

#include "image/bytes.h"
#include "platform/host.h"

static constexpr uint32_t TIFF_HEADER_SIZE = 8;
static constexpr uint32_t TIFF_ENTRY_SIZE = 12;
static constexpr uint32_t TIFF_TAG_ORIENTATION = 0x0112;
static constexpr uint32_t TIFF_TYPE_SHORT = 3;
static constexpr uint32_t EXIF_ORIENTATION_LAST = 8;

struct TiffOrder {
  bool big;  // "MM": most significant byte first; "II": least first
};

static uint32_t TiffWord(TiffOrder order, const unsigned char* bytes) {
  return order.big ? BigEndian16(bytes) : LittleEndian16(bytes);
}

static uint32_t TiffLong(TiffOrder order, const unsigned char* bytes) {
  return order.big ? BigEndian32(bytes) : LittleEndian32(bytes);
}

// The orientation a directory entry gives, or none when it is another tag.
static uint32_t EntryOrientation(TiffOrder order, const unsigned char* entry) {
  if (TiffWord(order, entry) != TIFF_TAG_ORIENTATION) return EXIF_ORIENTATION_NONE;
  if (TiffWord(order, entry + 2) != TIFF_TYPE_SHORT || TiffLong(order, entry + 4) != 1) {
    return EXIF_ORIENTATION_NONE;
  }
  uint32_t value = TiffWord(order, entry + 8);
  return value >= 1 && value <= EXIF_ORIENTATION_LAST ? value : EXIF_ORIENTATION_NONE;
}

uint32_t ReadExifOrientation(HostStream* stream, uint64_t start, uint32_t length) {
  unsigned char header[TIFF_HEADER_SIZE];
  if (length < TIFF_HEADER_SIZE || !ReadImageBytes(stream, start, header, sizeof header)) {
    return EXIF_ORIENTATION_NONE;
  }
  TiffOrder order;
  if (memcmp(header, "MM\0*", 4) == 0) {
    order.big = true;
  } else if (memcmp(header, "II*\0", 4) == 0) {
    order.big = false;
  } else {
    return EXIF_ORIENTATION_NONE;
  }
  uint64_t directory = TiffLong(order, header + 4);
  unsigned char count[2];
  if (directory + sizeof count > length || !ReadImageBytes(stream, start + directory, count, 2)) {
    return EXIF_ORIENTATION_NONE;
  }
  // The entries follow the count; read in turn, with no seek between them.
  uint64_t entries = TiffWord(order, count);
  uint64_t end = directory + sizeof count + entries * TIFF_ENTRY_SIZE;
  for (uint64_t next = directory + sizeof count; next + TIFF_ENTRY_SIZE <= end;
       next += TIFF_ENTRY_SIZE) {
    unsigned char entry[TIFF_ENTRY_SIZE];
    if (next + TIFF_ENTRY_SIZE > length || HostRead(stream, entry, sizeof entry) != sizeof entry) {
      break;
    }
    uint32_t orientation = EntryOrientation(order, entry);
    if (orientation != EXIF_ORIENTATION_NONE) return orientation;
  }
  return EXIF_ORIENTATION_NONE;
}

int ExifOrientationSwapsSize(uint32_t orientation) {
  return orientation >= 5 && orientation <= EXIF_ORIENTATION_LAST;
}
