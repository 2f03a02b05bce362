// Image size readers and the image-file interface, on small byte fixtures
// written into a fresh temporary directory.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "image/gif.h"
#include "image/image.h"
#include "image/jpeg.h"
#include "platform/host.h"
#include "support/suballoc.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

Bytes Text(const char* text) { return Bytes(text, text + strlen(text)); }

const Bytes kSoi = {0xFF, 0xD8};
// APP0 "JFIF" 1.01, no density, no thumbnail.
const Bytes kJfif = {0xFF, 0xE0, 0x00, 0x10, 'J',  'F',  'I',  'F',  0x00,
                     0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00};
// A Huffman table whose bytes would read as 0x0102 lines, 0x0304 samples if
// 0xC4 were taken for a frame header.
const Bytes kDht = {0xFF, 0xC4, 0x00, 0x08, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
// Baseline frame: precision 8, 480 lines, 640 samples, one component.
const Bytes kSof0 = {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02, 0x80, 0x01, 0x01, 0x11, 0x00};
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const Bytes kEoi = {0xFF, 0xD9};

const Bytes kGif120x60 = Concat({Text("GIF89a"), {0x78, 0x00, 0x3C, 0x00, 0x80, 0x00, 0x00}});

class ImageTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "wox-image-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const Bytes& bytes) {
    std::filesystem::path path = dir_ / name;
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

struct ReaderCase {
  const char* label;
  Bytes bytes;
  int recognised;
  int sized;
  uint16_t width;
  uint16_t height;
};

void CheckReader(const ReaderCase& c, const std::string& path, int (*detect)(HostStream*),
                 int (*size)(HostStream*, uint16_t*, uint16_t*)) {
  SCOPED_TRACE(c.label);
  HostStream* stream = HostOpen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(detect(stream), c.recognised);
  uint16_t width = 0xDEAD;
  uint16_t height = 0xBEEF;
  EXPECT_EQ(size(stream, &width, &height), c.sized);
  if (c.sized) {
    EXPECT_EQ(width, c.width);
    EXPECT_EQ(height, c.height);
  }
  // Each function positions the stream itself: asking again gives the same.
  EXPECT_EQ(detect(stream), c.recognised);
  HostClose(stream);
}

TEST_F(ImageTest, GifReader) {
  const ReaderCase cases[] = {
      {"GIF89a 120 x 60", kGif120x60, 1, 1, 120, 60},
      {"GIF87a, little-endian high bytes", Concat({Text("GIF87a"), {0x01, 0x02, 0x03, 0x04}}), 1, 1,
       0x0201, 0x0403},
      {"lower-case signature", Concat({Text("gif89a"), {0x78, 0x00, 0x3C, 0x00}}), 0, 1, 120, 60},
      {"other version", Concat({Text("GIF88a"), {0x78, 0x00, 0x3C, 0x00}}), 0, 1, 120, 60},
      {"8 bytes: signature and width only", Concat({Text("GIF89a"), {0x78, 0x00}}), 1, 0, 0, 0},
      {"9 bytes: height cut", Concat({Text("GIF89a"), {0x78, 0x00, 0x3C}}), 1, 0, 0, 0},
      {"5 bytes", Text("GIF89"), 0, 0, 0, 0},
      {"empty", {}, 0, 0, 0, 0},
  };
  int n = 0;
  for (const ReaderCase& c : cases) {
    CheckReader(c, Write("gif" + std::to_string(n++), c.bytes), IsGifFile, GetGifDimensions);
  }
}

TEST_F(ImageTest, JpegReader) {
  const ReaderCase cases[] = {
      {"JFIF, DHT before SOF0", Concat({kSoi, kJfif, kDht, kSof0, kSos, kEoi}), 1, 1, 640, 480},
      {"fill bytes before the frame marker",
       Concat({kSoi, kJfif, kDht, {0xFF, 0xFF, 0xFF}, kSof0, kSos}), 1, 1, 640, 480},
      {"fill bytes before APP0", Concat({kSoi, {0xFF, 0xFF}, kJfif, kSof0}), 1, 1, 640, 480},
      {"reserved 0xC8 and DAC 0xCC passed, progressive frame counts",
       Concat({kSoi,
               kJfif,
               {0xFF, 0xC8, 0x00, 0x06, 0x00, 0x09, 0x00, 0x09},
               {0xFF, 0xCC, 0x00, 0x06, 0x00, 0x07, 0x00, 0x07},
               {0xFF, 0xC2, 0x00, 0x0B, 0x08, 0x12, 0x34, 0xAB, 0xCD, 0x01, 0x01}}),
       1, 1, 0xABCD, 0x1234},
      {"lossless hierarchical frame 0xCF",
       Concat({kSoi, kJfif, {0xFF, 0xCF, 0x00, 0x0B, 0x08, 0x00, 0x30, 0x00, 0x40}}), 1, 1, 64, 48},
      {"scan before any frame", Concat({kSoi, kJfif, kDht, kSos, kSof0}), 1, 0, 0, 0},
      {"APP1 Exif first",
       Concat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Text("Exif"), {0x00, 0x00}, kSof0}), 0, 1, 640, 480},
      {"APP0 that is not JFIF",
       Concat({kSoi, {0xFF, 0xE0, 0x00, 0x10}, Text("JFXX"), {0x00}, kSof0}), 0, 1, 640, 480},
      {"JFIF without the identifier's zero",
       Concat({kSoi, {0xFF, 0xE0, 0x00, 0x10}, Text("JFIFX"), kSof0}), 0, 1, 640, 480},
      {"truncated in the frame header",
       Concat({kSoi, kJfif, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02}}), 1, 0, 0, 0},
      {"truncated in the identifier", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}, 0, 0, 0, 0},
      {"ends in fill bytes", Concat({kSoi, kJfif, {0x00, 0xFF, 0xFF, 0xFF}}), 1, 0, 0, 0},
      {"no frame, no 0xFF after the header", Concat({kSoi, kJfif, {0x01, 0x02, 0x03}}), 1, 0, 0, 0},
      {"no start of image", Concat({{0xFF, 0xD9}, kJfif, kSof0}), 0, 0, 0, 0},
      {"one byte", {0xFF}, 0, 0, 0, 0},
      {"empty", {}, 0, 0, 0, 0},
  };
  int n = 0;
  for (const ReaderCase& c : cases) {
    CheckReader(c, Write("jpeg" + std::to_string(n++), c.bytes), IsJpegFile, GetJpegDimensions);
  }
}

// A long run of bytes without any marker ends at the end of the file.
TEST_F(ImageTest, JpegScanEndsAtEndOfFile) {
  Bytes bytes = Concat({kSoi, kJfif});
  bytes.resize(bytes.size() + 200000, 0x00);
  bytes.push_back(0xFF);
  std::string path = Write("long.jpg", bytes);
  HostStream* stream = HostOpen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  uint16_t width;
  uint16_t height;
  EXPECT_EQ(IsJpegFile(stream), 1);
  EXPECT_EQ(GetJpegDimensions(stream, &width, &height), 0);
  HostClose(stream);
}

// Open descriptors of this process, to see that a failed open leaves none.
size_t OpenDescriptors() {
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

size_t ReservedBlocks() {
  size_t count = 0;
  for (const PoolBlock* block = GetReservedPool()->head; block != nullptr; block = block->next)
    ++count;
  return count;
}

TEST_F(ImageTest, ImageFileTypesAndSizes) {
  struct Case {
    const char* name;
    Bytes bytes;
    uint16_t type;
    int sized;
    uint16_t width;
    uint16_t height;
  };
  const Case cases[] = {
      {"logo.gif", kGif120x60, IMAGE_TYPE_GIF, 1, 120, 60},
      {"photo.jpg", Concat({kSoi, kJfif, kDht, kSof0, kSos, kEoi}), IMAGE_TYPE_JPEG, 1, 640, 480},
      {"short.gif", Concat({Text("GIF89a"), {0x78, 0x00}}), IMAGE_TYPE_GIF, 0, 0, 0},
      {"scan.jpg", Concat({kSoi, kJfif, kSos, kSof0}), IMAGE_TYPE_JPEG, 0, 0, 0},
      {"exif.jpg", Concat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Text("Exif"), {0x00, 0x00}, kSof0}),
       IMAGE_TYPE_OTHER, 0, 0, 0},
      {"notes.txt", Text("GIF89 is not here\n"), IMAGE_TYPE_OTHER, 0, 0, 0},
      {"empty.gif", {}, IMAGE_TYPE_OTHER, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, c.bytes);
    size_t before = ReservedBlocks();
    size_t descriptors = OpenDescriptors();
    ImageFile image;
    ASSERT_EQ(OpenImageFile(path.c_str(), &image), 1);
    ASSERT_NE(image.stream, nullptr);
    ASSERT_NE(image.name, nullptr);
    EXPECT_NE(image.name, path.c_str());
    EXPECT_STREQ(image.name, path.c_str());
    ASSERT_NE(GetReservedPool()->tail, nullptr);
    EXPECT_STREQ(GetReservedPool()->tail->module, "image");
    EXPECT_EQ(ReservedBlocks(), before + 1);
    EXPECT_EQ(image.type, c.type);

    uint16_t width = 7;
    uint16_t height = 9;
    EXPECT_EQ(GetImageDimensions(&image, &width, &height), c.sized);
    EXPECT_EQ(width, c.sized ? c.width : 7);
    EXPECT_EQ(height, c.sized ? c.height : 9);

    CloseImageFile(&image);
    EXPECT_EQ(image.name, nullptr);
    EXPECT_EQ(image.stream, nullptr);
    EXPECT_EQ(ReservedBlocks(), before);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// The name is passed on as written; the host layer turns '\' into '/'.
TEST_F(ImageTest, ImageFileNameWithBackslash) {
  Write("images/logo.gif", kGif120x60);
  std::string name = dir_.string() + "\\images\\logo.gif";
  ImageFile image;
  ASSERT_EQ(OpenImageFile(name.c_str(), &image), 1);
  EXPECT_STREQ(image.name, name.c_str());
  EXPECT_EQ(image.type, IMAGE_TYPE_GIF);
  CloseImageFile(&image);
}

TEST_F(ImageTest, MissingImageFileLeavesNothingOpen) {
  size_t before = ReservedBlocks();
  size_t descriptors = OpenDescriptors();
  ImageFile image;
  std::string path = (dir_ / "missing.gif").string();
  EXPECT_EQ(OpenImageFile(path.c_str(), &image), 0);
  EXPECT_EQ(image.name, nullptr);
  EXPECT_EQ(image.stream, nullptr);
  EXPECT_EQ(ReservedBlocks(), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

TEST_F(ImageTest, NameCopyOutOfMemoryClosesTheFile) {
  std::string path = Write("logo.gif", kGif120x60);
  size_t before = ReservedBlocks();
  size_t descriptors = OpenDescriptors();
  ImageFile image;
  SetPoolFailAfter(1);
  EXPECT_EQ(OpenImageFile(path.c_str(), &image), 0);
  SetPoolFailAfter(0);
  EXPECT_EQ(image.name, nullptr);
  EXPECT_EQ(image.stream, nullptr);
  EXPECT_EQ(ReservedBlocks(), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

}  // namespace
