// PNG size reader: recognises PNG and APNG files by their signature and
// reads the size from the IHDR chunk that must come first.
#pragma once

#include <cstdint>

struct HostStream;

int IsPngFile(HostStream* stream);
int GetPngDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
