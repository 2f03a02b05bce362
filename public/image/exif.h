// Exif orientation: finds the Orientation tag in the first directory of the
// TIFF structure that an Exif block holds, in either byte order.
#pragma once

#include <cstdint>

struct HostStream;

constexpr uint32_t EXIF_ORIENTATION_NONE = 0;

// The TIFF structure lies at `start` and is `length` bytes long. Gives the
// orientation, 1 to 8, or EXIF_ORIENTATION_NONE when there is none or the
// structure is broken; nothing outside the structure is read.
uint32_t ReadExifOrientation(HostStream* stream, uint64_t start, uint32_t length);

// Orientations 5 to 8 turn the picture by a quarter: width and height swap.
int ExifOrientationSwapsSize(uint32_t orientation);
