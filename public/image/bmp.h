// BMP size reader: recognises Windows and OS/2 bitmaps by the "BM" signature
// and a known header size, and reads the size from the bitmap header.
#pragma once

#include <cstdint>

struct HostStream;

int IsBmpFile(HostStream* stream);
int GetBmpDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
