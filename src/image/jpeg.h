// JPEG size reader: recognises JFIF files and reads the size given by the
// first start-of-frame header, scanning markers without decoding.
#pragma once

#include <cstdint>

struct HostStream;

int IsJpegFile(HostStream* stream);
int GetJpegDimensions(HostStream* stream, uint16_t* width, uint16_t* height);
