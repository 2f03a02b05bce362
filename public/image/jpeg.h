// JPEG size reader: recognises a JPEG file by its start of image and first
// segment, and walks the segments by their lengths to the first frame
// header; an Exif orientation that turns the picture swaps the size.
#pragma once

#include <cstdint>

struct HostStream;

int IsJpegFile(HostStream* stream);
int GetJpegDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
