// AVIF and HEIC size reader: recognises the image brands of the ISO base
// media file format and gives the displayed size of the primary item, from
// its image-spatial-extents property, cropped by a clean aperture and
// swapped by a quarter-turn rotation.
#pragma once

#include <cstdint>

struct HostStream;

int IsIsobmffImageFile(HostStream* stream);
int GetIsobmffImageDimensions(HostStream* stream, uint32_t* width, uint32_t* height);
