// GIF size reader: the logical screen size of a GIF87a or GIF89a file.
#pragma once

#include <cstdint>

struct HostStream;

int IsGifFile(HostStream* stream);
int GetGifDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
