// WebP size reader: recognises the RIFF "WEBP" container and reads the size
// from its first chunk: a lossy (VP8) or lossless (VP8L) bitstream header,
// or the canvas of an extended file (VP8X), animated or with alpha.
#pragma once

#include <cstdint>

struct HostStream;

int IsWebpFile(HostStream* stream);
int GetWebpDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
