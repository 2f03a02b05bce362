// Image files: opens a file for the IMG tag, tells GIF from JPEG by the
// signature and hands the size query to the matching reader.

#include "image/image.h"

#include <cstring>

#include "image/gif.h"
#include "image/jpeg.h"
#include "platform/host.h"
#include "support/suballoc.h"

static const char IMAGE_MODULE[] = "image";

int OpenImageFile(const char* filename, ImageFile* image) {
  image->name = nullptr;
  image->stream = nullptr;
  image->type = IMAGE_TYPE_OTHER;
  if (filename == nullptr) return 0;

  HostStream* stream = HostOpen(filename, "rb");
  if (stream == nullptr) return 0;
  size_t size = strlen(filename) + 1;
  char* name = static_cast<char*>(AllocMemory(size, IMAGE_MODULE));
  if (name == nullptr) {
    HostClose(stream);
    return 0;
  }
  memcpy(name, filename, size);

  image->name = name;
  image->stream = stream;
  if (IsGifFile(stream)) {
    image->type = IMAGE_TYPE_GIF;
  } else if (IsJpegFile(stream)) {
    image->type = IMAGE_TYPE_JPEG;
  }
  return 1;
}

int GetImageDimensions(ImageFile* image, uint16_t* width, uint16_t* height) {
  uint16_t w = 0;
  uint16_t h = 0;
  int found = 0;
  if (image->stream == nullptr) return 0;
  switch (image->type) {
    case IMAGE_TYPE_GIF:
      found = GetGifDimensions(image->stream, &w, &h);
      break;
    case IMAGE_TYPE_JPEG:
      found = GetJpegDimensions(image->stream, &w, &h);
      break;
    default:
      break;
  }
  // The outputs change only on success: a failed reader may have stored one.
  if (!found) return 0;
  *width = w;
  *height = h;
  return 1;
}

void CloseImageFile(ImageFile* image) {
  FreeMemory(image->name, IMAGE_MODULE);
  if (image->stream != nullptr) HostClose(image->stream);
  image->name = nullptr;
  image->stream = nullptr;
  image->type = IMAGE_TYPE_OTHER;
}
