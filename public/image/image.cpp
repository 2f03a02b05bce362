// Image files: opens a file for the IMG tag, tells its format by the
// contents and hands the size query to the matching reader.

#include "image/image.h"

#include <cstring>

#include "image/bmp.h"
#include "image/gif.h"
#include "image/isobmff.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/svg.h"
#include "image/webp.h"
#include "platform/host.h"
#include "support/suballoc.h"

static const char IMAGE_MODULE[] = "image";

// One reader per format, tried in this order; the binary signatures come
// before SVG, the only one that is text.
struct ImageReader {
  uint16_t type;
  int (*recognise)(HostStream* stream);
  int (*size)(HostStream* stream, uint32_t* width, uint32_t* height);
};
static constexpr ImageReader IMAGE_READERS[] = {
    {IMAGE_TYPE_GIF, IsGifFile, GetGifDimensions},
    {IMAGE_TYPE_JPEG, IsJpegFile, GetJpegDimensions},
    {IMAGE_TYPE_PNG, IsPngFile, GetPngDimensions},
    {IMAGE_TYPE_WEBP, IsWebpFile, GetWebpDimensions},
    {IMAGE_TYPE_ISOBMFF, IsIsobmffImageFile, GetIsobmffImageDimensions},
    {IMAGE_TYPE_BMP, IsBmpFile, GetBmpDimensions},
    {IMAGE_TYPE_SVG, IsSvgFile, GetSvgDimensions},
};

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
  for (const ImageReader& reader : IMAGE_READERS) {
    if (reader.recognise(stream)) {
      image->type = reader.type;
      break;
    }
  }
  return 1;
}

int GetImageDimensions(ImageFile* image, uint32_t* width, uint32_t* height) {
  uint32_t w = 0;
  uint32_t h = 0;
  int found = 0;
  if (image->stream == nullptr) return 0;
  for (const ImageReader& reader : IMAGE_READERS) {
    if (reader.type == image->type) found = reader.size(image->stream, &w, &h);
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
