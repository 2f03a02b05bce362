// GIF size reader: the logical screen size from the fixed header of the file.

#include "image/gif.h"

#include <cstring>

#include "platform/host.h"

static constexpr size_t GIF_SIGNATURE_SIZE = 6;
static constexpr long GIF_SCREEN_OFFSET = 6;

// A little-endian 16-bit number of two single bytes; 0 if either is missing.
static int ReadLittleWord(HostStream* stream, uint16_t* value) {
  int low = HostGetChar(stream);
  if (low == HOST_EOF) return 0;
  int high = HostGetChar(stream);
  if (high == HOST_EOF) return 0;
  *value = static_cast<uint16_t>(low + 256 * high);
  return 1;
}

int IsGifFile(HostStream* stream) {
  unsigned char signature[GIF_SIGNATURE_SIZE];
  if (!HostSeek(stream, 0, HOST_SEEK_SET)) return 0;
  if (HostRead(stream, signature, GIF_SIGNATURE_SIZE) != GIF_SIGNATURE_SIZE) return 0;
  // Case matters: only the two versions ever defined are accepted.
  return memcmp(signature, "GIF87a", GIF_SIGNATURE_SIZE) == 0 ||
         memcmp(signature, "GIF89a", GIF_SIGNATURE_SIZE) == 0;
}

int GetGifDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  if (!HostSeek(stream, GIF_SCREEN_OFFSET, HOST_SEEK_SET)) return 0;
  uint16_t value;
  if (!ReadLittleWord(stream, &value)) return 0;
  *width = value;
  if (!ReadLittleWord(stream, &value)) return 0;
  *height = value;
  return 1;
}
