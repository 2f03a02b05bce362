// GIF size reader: the logical screen size of a GIF87a or GIF89a file.
#pragma once

#include <cstdint>

struct HostStream;

int IsGifFile(HostStream* stream);
int GetGifDimensions(HostStream* stream, uint16_t* width, uint16_t* height);
