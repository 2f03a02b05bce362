// Image files: one interface to an open GIF or JPEG file for the IMG tag,
// choosing the reader by the file's signature.
#pragma once

#include <cstdint>

struct HostStream;

enum ImageType : uint16_t {
  IMAGE_TYPE_OTHER = 0,
  IMAGE_TYPE_GIF = 1,
  IMAGE_TYPE_JPEG = 2,
};

struct ImageFile {
  char* name;  // owned copy
  HostStream* stream;
  uint16_t type;
};

int OpenImageFile(const char* filename, ImageFile* image);
int GetImageDimensions(ImageFile* image, uint16_t* width, uint16_t* height);
void CloseImageFile(ImageFile* image);
