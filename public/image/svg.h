// SVG size reader: recognises an SVG file by its root element, found within
// the first 64 KB, and takes the size from the root's width and height when
// both are absolute lengths.
#pragma once

#include <cstdint>

struct HostStream;

int IsSvgFile(HostStream* stream);
int GetSvgDimensions(HostStream* stream, uint32_t* width, uint32_t* height);

// An absolute length ("120", "120px", "2.5in", "10mm"...) in pixels at 96 to
// the inch, rounded to the nearest; 0 for relative units (%, em, ex), other
// units, negative numbers and text that is no length.
int SvgLengthInPixels(const char* text, uint32_t* pixels);
