// Fuzz target: every image size reader (GIF, JPEG with Exif, PNG, WebP,
// AVIF/HEIC, BMP, SVG) on arbitrary file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "image/image.h"
#include "platform/host.h"
#include "support/suballoc.h"

static char path[] = "/tmp/wox-fuzz-image-XXXXXX";

// The file the images are written to goes when the fuzzer ends.
static void RemoveImageFile() { unlink(path); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static int fd = mkstemp(path);
  if (fd < 0) std::abort();
  static bool registered = std::atexit(RemoveImageFile) == 0;
  (void)registered;
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size)) {
    std::abort();
  }
  InitializeMemoryPool();
  ImageFile image;
  if (OpenImageFile(path, &image)) {
    uint32_t width = 0;
    uint32_t height = 0;
    GetImageDimensions(&image, &width, &height);
    CloseImageFile(&image);
  }
  if (GetReservedPool()->head != nullptr) std::abort();
  ReleaseMemoryPool();
  return 0;
}
