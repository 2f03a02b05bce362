// Image files: one interface to an open image file for the IMG tag,
// choosing the reader (GIF, JPEG, PNG, WebP, AVIF/HEIC, BMP, SVG) by the
// file's contents, never by its name.
#pragma once

#include <cstdint>

struct HostStream;

enum ImageType : uint16_t {
  IMAGE_TYPE_OTHER = 0,
  IMAGE_TYPE_GIF = 1,
  IMAGE_TYPE_JPEG = 2,
  IMAGE_TYPE_PNG = 3,
  IMAGE_TYPE_WEBP = 4,
  IMAGE_TYPE_ISOBMFF = 5,  // AVIF and HEIC
  IMAGE_TYPE_BMP = 6,
  IMAGE_TYPE_SVG = 7,
};

struct ImageFile {
  char* name;  // owned copy
  HostStream* stream;
  uint16_t type;
};

int OpenImageFile(const char* filename, ImageFile* image);
// The size a browser lays the image out at, in pixels.
int GetImageDimensions(ImageFile* image, uint32_t* width, uint32_t* height);
void CloseImageFile(ImageFile* image);
