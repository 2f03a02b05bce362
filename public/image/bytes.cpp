// Byte access for the image readers.

#include "image/bytes.h"

#include <climits>

#include "platform/host.h"

int ReadImageBytes(HostStream* stream, uint64_t offset, unsigned char* buffer, size_t count) {
  // HostSeek takes a long, 32 bits wide on some platforms, where the cast would change a larger
  // offset.
  if (offset > static_cast<uint64_t>(LONG_MAX)) return 0;
  if (!HostSeek(stream, static_cast<long>(offset), HOST_SEEK_SET)) return 0;
  // A short read fails. After success, ReadBox and ReadExifOrientation read on from here without
  // seeking.
  return HostRead(stream, buffer, count) == count;
}

uint32_t BigEndian16(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[0]) << 8 | bytes[1];
}

uint32_t BigEndian32(const unsigned char* bytes) {
  return BigEndian16(bytes) << 16 | BigEndian16(bytes + 2);
}

uint64_t BigEndian64(const unsigned char* bytes) {
  // Widened before the shift, since shifting a 32-bit value by 32 is undefined.
  return static_cast<uint64_t>(BigEndian32(bytes)) << 32 | BigEndian32(bytes + 4);
}

uint32_t LittleEndian16(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[1]) << 8 | bytes[0];
}

uint32_t LittleEndian24(const unsigned char* bytes) {
  return static_cast<uint32_t>(bytes[2]) << 16 | LittleEndian16(bytes);
}

uint32_t LittleEndian32(const unsigned char* bytes) {
  // Bytes 2C 01 00 00 give 0 << 16 | 0x012C, which is 300.
  return LittleEndian16(bytes + 2) << 16 | LittleEndian16(bytes);
}
