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

#include "image/bmp.h"
#include "image/gif.h"
#include "image/image.h"
#include "image/isobmff.h"
#include "image/jpeg.h"
#include "image/png.h"
#include "image/svg.h"
#include "image/webp.h"
#include "platform/host.h"
#include "support/suballoc.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Joins the parts in order into one buffer; an empty part adds nothing. Tests build whole files
// from named pieces this way, so a field's offset is the sum of the sizes before it.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Copies the characters without the terminating zero. strlen stops at the first zero, so a zero
// byte inside a fixture has to be given as a separate byte list, as the two zeros after "Exif"
// are.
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
// Start of scan. The length of 8 counts its own two bytes and the six after them, the same
// counting as in the other segments here.
const Bytes kSos = {0xFF, 0xDA, 0x00, 0x08, 0x01, 0x01, 0x00, 0x00, 0x3F, 0x00};
const Bytes kEoi = {0xFF, 0xD9};

// Width 0x0078 = 120 and height 0x003C = 60, low byte first, at offsets 6 and 8. A reader
// therefore needs 10 of these 13 bytes, which the truncation test relies on.
const Bytes kGif120x60 = Concat({Text("GIF89a"), {0x78, 0x00, 0x3C, 0x00, 0x80, 0x00, 0x00}});

// Gives each test a directory of its own, so tests may reuse file names and leave nothing behind.
class ImageTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "wox-image-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so pattern may be copied to dir_ only
    // after this call. A failure here is fatal and the test body does not run.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates or replaces a file below dir_ and returns its full path. The stream is closed when the
  // function returns, so the contents are in the file before the caller opens it. Empty bytes give
  // an empty file.
  std::string Write(const std::string& name, const Bytes& bytes) {
    std::filesystem::path path = dir_ / name;
    // Lets name hold a subdirectory, as "images/logo.gif" does.
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  std::filesystem::path dir_;
};

// One file for the format's own two functions. The expected answers of detection and sizing are
// separate, because the functions can disagree on the same bytes; width and height count only when
// sized is not 0.
struct ReaderCase {
  const char* label;
  Bytes bytes;
  int recognised;
  int sized;
  uint32_t width;
  uint32_t height;
};

// Runs one format's detect and size functions on the same open stream, in the order detect, size,
// detect, so that a function depending on where the previous one left the stream shows up.
void CheckReader(const ReaderCase& c, const std::string& path, int (*detect)(HostStream*),
                 int (*size)(HostStream*, uint32_t*, uint32_t*)) {
  SCOPED_TRACE(c.label);
  HostStream* stream = HostOpen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(detect(stream), c.recognised);
  // Starting values that no row expects (57005 and 48879): a size function that returns 1 without
  // storing its results fails the comparison below.
  uint32_t width = 0xDEAD;
  uint32_t height = 0xBEEF;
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
  // Detection needs the exact signature, while the size function reads the two 16-bit fields
  // whatever the signature says. So "gif89a" gives 0 for detection but still 120 x 60. With 8 or 9
  // bytes it is the reverse: the signature is whole, but the height at offsets 8 and 9 is not.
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
    // The counter gives each row its own file, gif0, gif1 and so on, without an extension that
    // could hint at the type.
    CheckReader(c, Write("gif" + std::to_string(n++), c.bytes), IsGifFile, GetGifDimensions);
  }
}

TEST_F(ImageTest, JpegReader) {
  // Detection looks at what directly follows the start of image: a marker, fill bytes allowed,
  // that is neither another start nor an end of image, with a segment length of at least 2. Sizing
  // is more lenient and searches on for a frame header, so a stray zero byte gives 0 for detection
  // but still 640 x 480. A scan ends the search, since the frame has to come before it. Frame
  // headers store the height first: 0x1234, 0xABCD means 43981 wide and 4660 high.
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
       Concat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Text("Exif"), {0x00, 0x00}, kSof0}), 1, 1, 640, 480},
      {"JFXX extension APP0 first",
       Concat({kSoi, {0xFF, 0xE0, 0x00, 0x07}, Text("JFXX"), {0x00}, kSof0}), 1, 1, 640, 480},
      {"Adobe APP14 first",
       Concat({kSoi,
               {0xFF, 0xEE, 0x00, 0x0E},
               Text("Adobe"),
               {0x00, 0x64, 0x00, 0x00, 0x00, 0x00, 0x02},
               kSof0}),
       1, 1, 640, 480},
      {"frame header first, no application segment", Concat({kSoi, kSof0, kSos}), 1, 1, 640, 480},
      {"Huffman table first", Concat({kSoi, kDht, kSof0}), 1, 1, 640, 480},
      {"truncated in the frame header",
       Concat({kSoi, kJfif, {0xFF, 0xC0, 0x00, 0x0B, 0x08, 0x01, 0xE0, 0x02}}), 1, 0, 0, 0},
      {"truncated in the identifier", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F'}, 1, 0, 0, 0},
      {"a byte that is no marker after the start of image", Concat({kSoi, {0x00}, kJfif, kSof0}), 0,
       1, 640, 480},
      {"second start of image after the first", Concat({kSoi, kSoi, kSof0}), 0, 1, 640, 480},
      {"end of image at once", Concat({kSoi, kEoi}), 0, 0, 0, 0},
      {"segment length below 2", Concat({kSoi, {0xFF, 0xE0, 0x00, 0x01}, kSof0}), 0, 0, 0, 0},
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
  // The file becomes 2 + 18 + 200000 + 1 = 200021 bytes long, so the search has to cross a long
  // stretch with no 0xFF in it.
  bytes.resize(bytes.size() + 200000, 0x00);
  // The last byte starts a marker whose code is missing, so the end of the file is met in the
  // middle of a marker.
  bytes.push_back(0xFF);
  std::string path = Write("long.jpg", bytes);
  HostStream* stream = HostOpen(path.c_str(), "rb");
  ASSERT_NE(stream, nullptr);
  // Left unset on purpose of the check below: with no size expected, the values are not read.
  uint32_t width;
  uint32_t height;
  EXPECT_EQ(IsJpegFile(stream), 1);
  EXPECT_EQ(GetJpegDimensions(stream, &width, &height), 0);
  HostClose(stream);
}

// Open descriptors of this process, to see that a failed open leaves none.
size_t OpenDescriptors() {
  // Listing the directory takes a descriptor too, which may be counted along with the rest. It is
  // so in each call alike, so compare two results and do not rely on one alone.
  size_t count = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
    ++count;
  return count;
}

// Walks the reserved pool's list from head to its null end. The tests compare the count before and
// after an open to see whether a block was added or given back.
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
    uint32_t width;
    uint32_t height;
  };
  // The type and the size are separate results. A cut GIF and a JPEG whose scan comes first keep
  // their type though no size can be read, and a file of no known format still opens, as
  // IMAGE_TYPE_OTHER.
  const Case cases[] = {
      {"logo.gif", kGif120x60, IMAGE_TYPE_GIF, 1, 120, 60},
      {"photo.jpg", Concat({kSoi, kJfif, kDht, kSof0, kSos, kEoi}), IMAGE_TYPE_JPEG, 1, 640, 480},
      {"short.gif", Concat({Text("GIF89a"), {0x78, 0x00}}), IMAGE_TYPE_GIF, 0, 0, 0},
      {"scan.jpg", Concat({kSoi, kJfif, kSos, kSof0}), IMAGE_TYPE_JPEG, 0, 0, 0},
      {"exif.jpg", Concat({kSoi, {0xFF, 0xE1, 0x00, 0x08}, Text("Exif"), {0x00, 0x00}, kSof0}),
       IMAGE_TYPE_JPEG, 1, 640, 480},
      {"notes.txt", Text("GIF89 is not here\n"), IMAGE_TYPE_OTHER, 0, 0, 0},
      {"empty.gif", {}, IMAGE_TYPE_OTHER, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = Write(c.name, c.bytes);
    // Both counts are taken after Write and before the open, so any difference belongs to the
    // image file alone.
    size_t before = ReservedBlocks();
    size_t descriptors = OpenDescriptors();
    ImageFile image;
    ASSERT_EQ(OpenImageFile(path.c_str(), &image), 1);
    ASSERT_NE(image.stream, nullptr);
    ASSERT_NE(image.name, nullptr);
    // The pointers must differ while the text is equal: the image holds its own copy of the name,
    // so the caller's string need not outlive it.
    EXPECT_NE(image.name, path.c_str());
    EXPECT_STREQ(image.name, path.c_str());
    // Checked fatally because the next line reads through the pointer. The newest block sits at
    // the tail, and it is the name copy, labelled "image".
    ASSERT_NE(GetReservedPool()->tail, nullptr);
    EXPECT_STREQ(GetReservedPool()->tail->module, "image");
    EXPECT_EQ(ReservedBlocks(), before + 1);
    EXPECT_EQ(image.type, c.type);

    // Two different marks, to show that a failed call leaves the outputs alone: for short.gif they
    // must still be 7 and 9 afterwards.
    uint32_t width = 7;
    uint32_t height = 9;
    EXPECT_EQ(GetImageDimensions(&image, &width, &height), c.sized);
    EXPECT_EQ(width, c.sized ? c.width : 7);
    EXPECT_EQ(height, c.sized ? c.height : 9);

    // Closing has to undo the whole open: the name block goes back to the pool, the descriptor is
    // closed, and both pointers become null.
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
  // The file was written with '/', and is opened here with '\'. The stored name must keep the
  // backslashes, so any conversion has to happen on the way to the file system and not in the
  // image's copy.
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
  // A failed open must set both pointers to null itself and take neither a pool block nor a
  // descriptor, so the caller has nothing to close.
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
  // Armed only for the one open below, after Write and the counts. The file exists, so the open
  // can fail only at the name copy, when the stream has to be closed again.
  SetPoolFailAfter(1);
  // EXPECT and not ASSERT: a failed check must not return from the test before the pool setting is
  // put back, or later tests would run with it.
  EXPECT_EQ(OpenImageFile(path.c_str(), &image), 0);
  SetPoolFailAfter(0);
  EXPECT_EQ(image.name, nullptr);
  EXPECT_EQ(image.stream, nullptr);
  EXPECT_EQ(ReservedBlocks(), before);
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// High byte first: 640 = 0x0280 gives 02 80. Bits above the low 16 are dropped without notice, so
// callers pass values that fit.
Bytes Big16(uint32_t n) {
  return {static_cast<unsigned char>(n >> 8), static_cast<unsigned char>(n)};
}
Bytes Big32(uint32_t n) { return Concat({Big16(n >> 16), Big16(n & 0xFFFF)}); }
// Low byte first: 640 = 0x0280 gives 80 02.
Bytes Little16(uint32_t n) {
  return {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)};
}
Bytes Little32(uint32_t n) { return Concat({Little16(n & 0xFFFF), Little16(n >> 16)}); }

// A JPEG segment: marker, length counting itself, contents.
Bytes Segment(unsigned char code, const Bytes& contents) {
  // The added 2 is the length field itself: six bytes of contents give 00 08, as in kDht. The
  // field has 16 bits, so contents may be at most 65533 bytes.
  return Concat({{0xFF, code}, Big16(static_cast<uint32_t>(contents.size() + 2)), contents});
}

// Takes width before height, but writes the height first, as the format has it. The contents come
// to nine bytes, so Frame(0xC0, 640, 480) gives exactly kSof0.
Bytes Frame(unsigned char code, uint32_t width, uint32_t height) {
  return Segment(code, Concat({{0x08}, Big16(height), Big16(width), {0x01, 0x01, 0x11, 0x00}}));
}

// A TIFF structure whose first directory holds `before` other entries, then
// the Orientation entry (unless 0), in the given byte order; `tail` follows
// the directory (a thumbnail, say).
Bytes Tiff(bool big, uint32_t orientation, int before, const Bytes& tail = {}) {
  // The two lambdas hide the byte order, so the entries below are written once for both.
  auto word = [big](uint32_t n) { return big ? Big16(n) : Little16(n); };
  auto dword = [big](uint32_t n) { return big ? Big32(n) : Little32(n); };
  Bytes entries;
  // Has to match the number of entries appended below, since the directory starts with this count.
  int count = before + (orientation != 0 ? 1 : 0);
  for (int i = 0; i < before; ++i) {
    // ImageWidth-like entries with a value that would read as orientation 6.
    entries = Concat(
        {entries, word(0x0100 + static_cast<uint32_t>(i)), word(3), dword(1), word(6), word(0)});
  }
  if (orientation != 0) {
    // An entry has 12 bytes: tag, type 3 (a 16-bit value), count 1, then a four-byte value field.
    // The value fills the first two bytes of that field in either byte order, and the last two are
    // padding.
    entries = Concat({entries, word(0x0112), word(3), dword(1), word(orientation), word(0)});
  }
  Bytes header = big ? Bytes{'M', 'M', 0x00, 0x2A} : Bytes{'I', 'I', 0x2A, 0x00};
  // The directory starts at offset 8, straight after the header, counted from the byte-order mark.
  // The zero after the entries says that no further directory follows, so a tail is reachable only
  // by reading past the structure.
  return Concat({header, dword(8), word(static_cast<uint32_t>(count)), entries, dword(0), tail});
}

// The six identifier bytes come before the TIFF structure and are not part of it, so offsets
// inside the structure do not count them.
Bytes ExifSegment(const Bytes& tiff) {
  return Segment(0xE1, Concat({Text("Exif"), {0x00, 0x00}, tiff}));
}

// The main size of a JPEG through the image-file interface; {0, 0} when none.
struct Size {
  uint32_t width;
  uint32_t height;
  bool operator==(const Size&) const = default;
};
// Lets a failed comparison print "640 x 480" in place of raw bytes.
std::ostream& operator<<(std::ostream& out, const Size& size) {
  return out << size.width << " x " << size.height;
}
// Stands for "no size" in the tables below. A row that expects it cannot tell a refused size from
// a stored 0 x 0.
constexpr Size kNoSize = {0, 0};

// A file of a format, and the type and size wox must find in it.
struct FormatCase {
  const char* label;
  Bytes bytes;
  uint16_t type;
  Size size;
};

class ImageFormatTest : public ImageTest {
 protected:
  // The type and size OpenImageFile and GetImageDimensions give.
  Size SizeOf(const Bytes& bytes, uint16_t* type = nullptr) {
    // The name has no extension and is new for each call, so one test can measure many files and
    // the name gives no hint of the type.
    std::string path = Write("image" + std::to_string(next_++), bytes);
    ImageFile image;
    // This function returns a value, so the fatal ASSERT form cannot be used here; a failed open
    // is reported and the function goes on.
    EXPECT_EQ(OpenImageFile(path.c_str(), &image), 1);
    if (type != nullptr) *type = image.type;
    Size size = kNoSize;
    // On failure the result is set back to kNoSize, so a value half written by the call does not
    // reach the comparison.
    if (!GetImageDimensions(&image, &size.width, &size.height)) size = kNoSize;
    CloseImageFile(&image);
    return size;
  }
  // Each case's file gives its type and size.
  template <typename Cases>
  void ExpectFormatCases(const Cases& cases) {
    for (const FormatCase& c : cases) {
      SCOPED_TRACE(c.label);
      uint16_t type = 99;
      // SizeOf also fills in type, so this comparison has to stand before the one on the type.
      EXPECT_EQ(SizeOf(c.bytes, &type), c.size);
      EXPECT_EQ(type, c.type);
    }
  }
  int next_ = 0;
};

// The thumbnail inside an Exif block has a frame header of its own; the
// segments are passed by their lengths, so only the main frame counts.
TEST_F(ImageFormatTest, JpegThumbnailIsNotTheImage) {
  // A complete small JPEG. If its frame header were taken for the photo's, the result would be 160
  // x 120.
  Bytes thumbnail = Concat({kSoi, Frame(0xC0, 160, 120), kSos, {0x12, 0x34}, kEoi});
  Bytes photo = Concat({kSoi, kJfif, ExifSegment(Tiff(false, 1, 2, thumbnail)), kDht,
                        Frame(0xC0, 640, 480), kSos, kEoi});
  EXPECT_EQ(SizeOf(photo), (Size{640, 480}));
  // A comment whose text holds bytes that look like a frame header.
  Bytes comment = Segment(0xFE, Frame(0xC2, 16, 8));
  // If the comment's text were searched for markers, the result would be 16 x 8.
  EXPECT_EQ(SizeOf(Concat({kSoi, comment, Frame(0xC0, 300, 200)})), (Size{300, 200}));
  // Markers that stand alone have no length: 0x01 and the restart markers.
  EXPECT_EQ(SizeOf(Concat({kSoi, kJfif, {0xFF, 0x01, 0xFF, 0xD0, 0xFF, 0xD7}, Frame(0xC1, 7, 5)})),
            (Size{7, 5}));
  // A segment whose length runs past the end of the file.
  EXPECT_EQ(SizeOf(Concat({kSoi, {0xFF, 0xE1, 0xFF, 0xF0}, Frame(0xC0, 1, 1)})), kNoSize);
}

TEST_F(ImageFormatTest, ExifOrientationInBothByteOrders) {
  for (bool big : {false, true}) {
    // 0 leaves the entry out altogether, and 9 lies outside the defined values 1 to 8. Both must
    // leave the size as stored.
    for (uint32_t orientation = 0; orientation <= 9; ++orientation) {
      SCOPED_TRACE(testing::Message() << (big ? "MM" : "II") << " orientation " << orientation);
      // Values 5 to 8 include a quarter turn, so width and height trade places; 1 to 4 only mirror
      // or turn by half.
      bool turned = orientation >= 5 && orientation <= 8;
      Size expected = turned ? Size{480, 640} : Size{640, 480};
      // Three other entries with the value 6 come first. A reader that took a value without
      // comparing the tag would turn the photo for orientation 1 as well.
      Bytes photo =
          Concat({kSoi, ExifSegment(Tiff(big, orientation, 3)), kDht, Frame(0xC0, 640, 480), kSos});
      EXPECT_EQ(SizeOf(photo), expected);
      // After a JFIF segment, as editors write it.
      Bytes edited =
          Concat({kSoi, kJfif, ExifSegment(Tiff(big, orientation, 0)), Frame(0xC2, 640, 480)});
      EXPECT_EQ(SizeOf(edited), expected);
    }
  }
}

TEST_F(ImageFormatTest, ExifThatIsBrokenOrLateChangesNothing) {
  // A sound structure that would turn 640 x 480 into 480 x 640 if it were read. Where it is used
  // below, an unchanged size shows that it was passed over.
  Bytes turned = Tiff(true, 6, 1);
  // Each block fails in one way: a directory at 4000 in a tiny block, 40 entries announced with
  // none present, the mark "MI", and a value of 6 stored as a 32-bit type. In each case the
  // orientation is ignored and the size from the frame header still counts.
  const std::pair<const char*, Bytes> cases[] = {
      {"directory offset past the block",
       Concat({{'M', 'M', 0x00, 0x2A}, Big32(4000), Big16(1), Big16(0x0112)})},
      {"entry count past the block", Concat({{'I', 'I', 0x2A, 0x00}, Little32(8), Little16(40)})},
      {"unknown byte order",
       Concat({{'M', 'I', 0x00, 0x2A}, Bytes(turned.begin() + 4, turned.end())})},
      {"orientation as a LONG", Concat({{'I', 'I', 0x2A, 0x00},
                                        Little32(8),
                                        Little16(1),
                                        Little16(0x0112),
                                        Little16(4),
                                        Little32(1),
                                        Little32(6)})},
  };
  for (const auto& [label, tiff] : cases) {
    SCOPED_TRACE(label);
    EXPECT_EQ(SizeOf(Concat({kSoi, ExifSegment(tiff), Frame(0xC0, 640, 480)})), (Size{640, 480}));
  }
  // An APP1 block that is not Exif (XMP, say) is not read as one.
  Bytes xmp = Segment(0xE1, Concat({Text("http://ns.adobe.com/xap/1.0/"), {0x00}, turned}));
  EXPECT_EQ(SizeOf(Concat({kSoi, xmp, Frame(0xC0, 640, 480)})), (Size{640, 480}));
  // Exif after the frame header is not reached.
  EXPECT_EQ(SizeOf(Concat({kSoi, Frame(0xC0, 640, 480), ExifSegment(turned)})), (Size{640, 480}));
}

Bytes Png(uint32_t width, uint32_t height, const Bytes& more = {}) {
  // The size fields end at 8 + 4 + 4 + 8 = 24 bytes, all a reader needs. The checksum is the same
  // for each size, so it does not match the contents, and the rows that expect a size need a
  // reader that does not verify it.
  return Concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
                 Big32(13),
                 Text("IHDR"),
                 Big32(width),
                 Big32(height),
                 {0x08, 0x06, 0x00, 0x00, 0x00},
                 Big32(0x12345678),
                 more});
}

Bytes Riff(const Bytes& chunks) {
  // The RIFF length counts the four bytes of "WEBP" and the chunks, but not the eight bytes before
  // it.
  return Concat(
      {Text("RIFF"), Little32(static_cast<uint32_t>(chunks.size() + 4)), Text("WEBP"), chunks});
}
// The length counts the data alone, unlike Box below. No padding is added, so data should have an
// even length when another chunk follows; type has to be four characters.
Bytes Chunk(const char* type, const Bytes& data) {
  return Concat({Text(type), Little32(static_cast<uint32_t>(data.size())), data});
}
Bytes WebpLossy(uint32_t width, uint32_t height) {
  // Three bytes of frame tag and the start code 9D 01 2A come before the size. With 12 + 8 bytes
  // of headers the width is at offset 26 and the height ends at 30. Each field has 14 bits of size
  // and two scale bits on top, which callers can set through the arguments.
  return Riff(Chunk("VP8 ", Concat({{0x30, 0x01, 0x00, 0x9D, 0x01, 0x2A},
                                    Little16(width),
                                    Little16(height),
                                    {0x00, 0x00}})));
}
Bytes WebpLossless(uint32_t width, uint32_t height) {
  // Both sizes are stored less one, in 14 bits each: 640 x 480 becomes 639 | 479 << 14 = 7848575.
  // Neither may be 0 or above 16384, or the fields would run into each other.
  uint32_t bits = (width - 1) | (height - 1) << 14;
  return Riff(Chunk("VP8L", Concat({{0x2F}, Little32(bits)})));
}
Bytes WebpExtended(uint32_t width, uint32_t height, const Bytes& more) {
  Bytes canvas = {0x12, 0x00, 0x00, 0x00};  // animation and alpha
  // The canvas is stored less one in 24 bits, so only the three low bytes are used. A width of 1
  // << 24 becomes FF FF FF, the largest that fits.
  Bytes w = Little32(width - 1);
  Bytes h = Little32(height - 1);
  return Riff(
      Concat({Chunk("VP8X", Concat({canvas, {w[0], w[1], w[2]}, {h[0], h[1], h[2]}})), more}));
}

TEST_F(ImageFormatTest, PngAndWebp) {
  Bytes badSignature = Png(1, 1);
  badSignature[4] = 0x0A;
  Bytes actl = Concat({Big32(8), Text("acTL"), Big32(3), Big32(0), Big32(0)});
  // A wrong signature makes the file IMAGE_TYPE_OTHER. Once the signature fits, the format is
  // settled, and a fault further on, such as a zero width or a wrong start code, only takes away
  // the size. PNG sizes stop at 2^31 - 1, so 0x80000000 is refused.
  const FormatCase cases[] = {
      {"PNG", Png(640, 480), IMAGE_TYPE_PNG, {640, 480}},
      {"APNG: animation control after the header",
       Png(5000, 3000, actl),
       IMAGE_TYPE_PNG,
       {5000, 3000}},
      {"PNG, largest size", Png(0x7FFFFFFF, 1), IMAGE_TYPE_PNG, {0x7FFFFFFF, 1}},
      {"PNG, size past 2^31 - 1", Png(0x80000000, 1), IMAGE_TYPE_PNG, kNoSize},
      {"PNG, zero width", Png(0, 10), IMAGE_TYPE_PNG, kNoSize},
      {"PNG, first chunk not IHDR",
       Concat({{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A},
               Big32(13),
               Text("IHDX"),
               Big32(1),
               Big32(1),
               Bytes(9, 0)}),
       IMAGE_TYPE_PNG, kNoSize},
      {"PNG signature with a line end changed", badSignature, IMAGE_TYPE_OTHER, kNoSize},
      {"WebP lossy", WebpLossy(640, 480), IMAGE_TYPE_WEBP, {640, 480}},
      {"WebP lossy, scale bits above the size",
       WebpLossy(0xC000 | 300, 0x4000 | 200),
       IMAGE_TYPE_WEBP,
       {300, 200}},
      {"WebP lossy, start code wrong",
       Riff(Chunk("VP8 ", {0x30, 0x01, 0x00, 0x9D, 0x01, 0x2B, 0x10, 0x00, 0x10, 0x00})),
       IMAGE_TYPE_WEBP, kNoSize},
      {"WebP lossless", WebpLossless(16383, 1), IMAGE_TYPE_WEBP, {16383, 1}},
      {"WebP lossless, signature wrong", Riff(Chunk("VP8L", {0x2E, 0, 0, 0, 0})), IMAGE_TYPE_WEBP,
       kNoSize},
      {"WebP extended canvas, animated with alpha",
       WebpExtended(5000, 3000, Chunk("ANIM", Bytes(6, 0))),
       IMAGE_TYPE_WEBP,
       {5000, 3000}},
      {"WebP extended, 24-bit canvas", WebpExtended(1 << 24, 1, {}), IMAGE_TYPE_WEBP, {1 << 24, 1}},
      {"WebP whose first chunk is no image", Riff(Chunk("ALPH", Bytes(10, 0))), IMAGE_TYPE_WEBP,
       kNoSize},
      {"RIFF that is not WebP", Concat({Text("RIFF"), Little32(4), Text("WAVE"), Bytes(20, 0)}),
       IMAGE_TYPE_OTHER, kNoSize},
  };
  ExpectFormatCases(cases);
}

// ISO base media boxes.
Bytes Box(const char* type, const Bytes& contents) {
  // The size counts its own four bytes and the type: an empty box has size 8.
  return Concat({Big32(static_cast<uint32_t>(contents.size() + 8)), Text(type), contents});
}
// A box whose contents start with one version byte and 24 bits of flags, together four bytes.
Bytes FullBox(const char* type, unsigned char version, uint32_t flags, const Bytes& contents) {
  return Box(type,
             Concat({{version, static_cast<unsigned char>(flags >> 16),
                      static_cast<unsigned char>(flags >> 8), static_cast<unsigned char>(flags)},
                     contents}));
}
Bytes Ftyp(const char* major, const Bytes& compatible) {
  return Box("ftyp", Concat({Text(major), Big32(0), compatible}));
}
Bytes Ispe(uint32_t width, uint32_t height) {
  return FullBox("ispe", 0, 0, Concat({Big32(width), Big32(height)}));
}
// Width and height are fractions, numerator then denominator. The two offsets of the aperture are
// fixed at 0/1.
Bytes Clap(uint32_t width, uint32_t widthD, uint32_t height, uint32_t heightD) {
  return Box("clap", Concat({Big32(width), Big32(widthD), Big32(height), Big32(heightD), Big32(0),
                             Big32(1), Big32(0), Big32(1)}));
}
// The angle counts quarter turns: 1 and 3 exchange width and height, 0 and 2 do not.
Bytes Irot(unsigned char angle) { return Box("irot", {angle}); }

struct Item {
  uint32_t id;
  std::vector<uint32_t> properties;  // 1-based indexes into ipco
};

// ipma in version 0 (16-bit item numbers) or 1 (32-bit); flag 1 for 15-bit
// indexes. Every association is marked essential.
Bytes Ipma(unsigned char version, uint32_t flags, const std::vector<Item>& items) {
  // The number of items, then for each its number, a count byte and the indexes. Item 1 with
  // properties 1 and 2 in version 0 gives 00 01, 02, 81 82: the top bit of an index marks it
  // essential, so short indexes must stay below 128.
  Bytes entries = Big32(static_cast<uint32_t>(items.size()));
  for (const Item& item : items) {
    entries = Concat({entries,
                      version == 0 ? Big16(item.id) : Big32(item.id),
                      {static_cast<unsigned char>(item.properties.size())}});
    for (uint32_t index : item.properties) {
      entries = Concat({entries, (flags & 1) ? Big16(0x8000 | index)
                                             : Bytes{static_cast<unsigned char>(0x80 | index)}});
    }
  }
  return FullBox("ipma", version, flags, entries);
}

// Writes only the boxes that describe the image: the primary item's number, the property list, and
// the table tying items to properties. No picture data is present. The versions of pitm and ipma
// are chosen separately, so a primary number above 65535 needs version 1 in both.
Bytes Heif(const char* brand, uint32_t primary, const Bytes& properties, const Bytes& ipma,
           unsigned char pitmVersion = 0) {
  Bytes hdlr = FullBox("hdlr", 0, 0, Concat({Big32(0), Text("pict"), Bytes(13, 0)}));
  Bytes pitm = FullBox("pitm", pitmVersion, 0, pitmVersion == 0 ? Big16(primary) : Big32(primary));
  Bytes meta = FullBox("meta", 0, 0,
                       Concat({hdlr, pitm, Box("iprp", Concat({Box("ipco", properties), ipma}))}));
  return Concat({Ftyp(brand, Concat({Text("mif1"), Text("miaf")})), meta});
}

TEST_F(ImageFormatTest, AvifAndHeic) {
  // Property 1 is the extents, 2 the crop, 3 a quarter turn. Rows choose among them by index: {1,
  // 2} gives 600 x 400, and {1, 2, 3} gives 400 x 600.
  Bytes three = Concat({Ispe(640, 480), Clap(600, 1, 400, 1), Irot(1)});
  Bytes small = Heif("heic", 1, Ispe(8, 4), Ipma(0, 0, {{1, {1}}}));
  // Cuts off the leading ftyp box by building the same one again and skipping its size, 8 + 4 + 4
  // + 8 = 24 bytes, which leaves the meta box.
  Bytes smallMeta(
      small.begin() + static_cast<long>(Ftyp("heic", Concat({Text("mif1"), Text("miaf")})).size()),
      small.end());
  // Media data first, with a 64-bit box size, as very large media data has.
  Bytes mdatFirst = Concat({Ftyp("isom", Text("heic")), Big32(1), Text("mdat"), Big32(0), Big32(24),
                            Bytes(8, 0xAA), smallMeta});
  // The primary item's own properties decide. Item 2 of 4032 x 3024 with a turn gives 3024 x 4032,
  // whatever item 1 has. 70000 does not fit in 16 bits and needs the wide forms. The aperture
  // 1201/2 by 900/3 gives 600 x 300. Size 4 is less than a box header's eight bytes, so the walk
  // through the boxes has to stop there.
  const FormatCase cases[] = {
      {"AVIF, extents only",
       Heif("avif", 1, Ispe(640, 480), Ipma(0, 0, {{1, {1}}})),
       IMAGE_TYPE_ISOBMFF,
       {640, 480}},
      {"HEIC, clean aperture crops",
       Heif("heic", 1, three, Ipma(0, 0, {{1, {1, 2}}})),
       IMAGE_TYPE_ISOBMFF,
       {600, 400}},
      {"crop, then a quarter turn",
       Heif("avif", 1, three, Ipma(0, 0, {{1, {1, 2, 3}}})),
       IMAGE_TYPE_ISOBMFF,
       {400, 600}},
      {"half turn keeps the size",
       Heif("avif", 1, Concat({Ispe(640, 480), Irot(2)}), Ipma(0, 0, {{1, {1, 2}}})),
       IMAGE_TYPE_ISOBMFF,
       {640, 480}},
      {"three quarter turns",
       Heif("avif", 1, Concat({Ispe(640, 480), Irot(3)}), Ipma(0, 0, {{1, {1, 2}}})),
       IMAGE_TYPE_ISOBMFF,
       {480, 640}},
      {"clean aperture as a fraction",
       Heif("avif", 1, Concat({Ispe(640, 480), Clap(1201, 2, 900, 3)}), Ipma(0, 0, {{1, {1, 2}}})),
       IMAGE_TYPE_ISOBMFF,
       {600, 300}},
      {"clean aperture with a zero denominator",
       Heif("avif", 1, Concat({Ispe(640, 480), Clap(600, 0, 400, 1)}), Ipma(0, 0, {{1, {1, 2}}})),
       IMAGE_TYPE_ISOBMFF, kNoSize},
      {"the primary item, not the first one",
       Heif("heic", 2, Concat({Ispe(160, 120), Ispe(4032, 3024), Irot(1)}),
            Ipma(0, 0, {{1, {1}}, {2, {2, 3}}})),
       IMAGE_TYPE_ISOBMFF,
       {3024, 4032}},
      {"32-bit item numbers and 15-bit indexes",
       Heif("avif", 70000, Concat({Irot(0), Ispe(5000, 3000)}), Ipma(1, 1, {{70000, {2, 1}}}), 1),
       IMAGE_TYPE_ISOBMFF,
       {5000, 3000}},
      {"primary item without properties", Heif("avif", 3, Ispe(640, 480), Ipma(0, 0, {{1, {1}}})),
       IMAGE_TYPE_ISOBMFF, kNoSize},
      {"property index past the list", Heif("avif", 1, Ispe(640, 480), Ipma(0, 0, {{1, {4}}})),
       IMAGE_TYPE_ISOBMFF, kNoSize},
      {"brand among the compatible ones only, after media data",
       mdatFirst,
       IMAGE_TYPE_ISOBMFF,
       {8, 4}},
      {"MP4 video", Concat({Ftyp("isom", Concat({Text("iso2"), Text("mp41")})), Box("moov", {})}),
       IMAGE_TYPE_OTHER, kNoSize},
      {"box size smaller than its header",
       Concat({Ftyp("avif", {}), Big32(4), Text("meta"), Bytes(16, 0)}), IMAGE_TYPE_ISOBMFF,
       kNoSize},
  };
  ExpectFormatCases(cases);
}

Bytes Bmp(uint32_t headerSize, const Bytes& header) {
  // The file header takes 14 bytes and the header size four more, so the image size starts at
  // offset 18. The rest is filled with zeros up to headerSize; header may hold at most headerSize
  // - 4 bytes, or the unsigned subtraction would wrap round.
  return Concat({Text("BM"), Little32(static_cast<uint32_t>(14 + headerSize)), Little32(0),
                 Little32(14 + headerSize), Little32(headerSize), header,
                 Bytes(headerSize - 4 - header.size(), 0)});
}

TEST_F(ImageFormatTest, Bmp) {
  // 0xFFFFFFFF - 479 is -480 in two's complement: a negative height means rows from the top down
  // and counts as 480. A negative width is refused. The header size is part of recognising the
  // format, so 41 gives IMAGE_TYPE_OTHER, as does text that happens to start with "BM".
  const FormatCase cases[] = {
      {"bottom-up", Bmp(40, Concat({Little32(640), Little32(480)})), IMAGE_TYPE_BMP, {640, 480}},
      {"top-down: negative height",
       Bmp(124, Concat({Little32(640), Little32(0xFFFFFFFF - 479)})),
       IMAGE_TYPE_BMP,
       {640, 480}},
      {"OS/2 core header, 16-bit size",
       Bmp(12, Concat({Little16(300), Little16(200)})),
       IMAGE_TYPE_BMP,
       {300, 200}},
      {"negative width", Bmp(40, Concat({Little32(0xFFFFFF00), Little32(10)})), IMAGE_TYPE_BMP,
       kNoSize},
      {"unknown header size", Bmp(41, Concat({Little32(640), Little32(480)})), IMAGE_TYPE_OTHER,
       kNoSize},
      {"text starting BM", Text("BMX is a file of notes, not a bitmap at all\n"), IMAGE_TYPE_OTHER,
       kNoSize},
  };
  ExpectFormatCases(cases);
}

TEST(SvgLength, AbsoluteUnitsAt96ToTheInch) {
  // An inch is 72pt, 6pc, 2.54cm or 25.4mm, and results are rounded to the nearest pixel: 10mm is
  // 37.8 and gives 38, 16.5 gives 17. Space may surround the whole text but not part the number
  // from its unit. Relative units, negative numbers and results above 4294967295 are invalid.
  const struct {
    const char* text;
    int valid;
    uint32_t pixels;
  } cases[] = {
      {"120", 1, 120},
      {"120px", 1, 120},
      {"72pt", 1, 96},
      {"6pc", 1, 96},
      {"1in", 1, 96},
      {"2.54cm", 1, 96},
      {"25.4mm", 1, 96},
      {"10mm", 1, 38},
      {"16.5", 1, 17},
      {"16.49", 1, 16},
      {".5", 1, 1},
      {"+7", 1, 7},
      {"1e2", 1, 100},
      {"2.5E+1px", 1, 25},
      {" 64 ", 1, 64},
      {"64PX", 1, 64},
      {"0", 1, 0},
      {"50%", 0, 0},
      {"10em", 0, 0},
      {"5ex", 0, 0},
      {"-10", 0, 0},
      {"", 0, 0},
      {"px", 0, 0},
      {"100 px", 0, 0},
      {"1e", 0, 0},
      {"12q", 0, 0},
      {"auto", 0, 0},
      {"1e99", 0, 0},
      {"4294967295", 1, 4294967295u},
      {"4294967296", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The mark is compared only for valid texts, so the table says nothing about what a refused
    // one leaves here.
    uint32_t pixels = 12345;
    EXPECT_EQ(SvgLengthInPixels(c.text, &pixels), c.valid);
    if (c.valid) {
      EXPECT_EQ(pixels, c.pixels);
    }
  }
}

TEST_F(ImageFormatTest, SvgRootElement) {
  // 60pt is 60 * 96 / 72 = 80 pixels, so rows using this root expect 120 x 80.
  const char* root = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"120\" height=\"60pt\">";
  // With 4 + 65536 + 3 = 65543 bytes, this comment alone pushes the root past the first 65536. The
  // long run of dashes also ends in "-->", so the end has to be found within a run.
  std::string comment64k = "<!--" + std::string(65536, '-').replace(0, 1, " ") + "-->";
  // The start tag of the root has to be found whole for the type to be SVG: an unclosed value or
  // comment gives IMAGE_TYPE_OTHER. A complete tag without usable width and height keeps the type
  // and has no size; neither the viewBox nor a child element stands in for them.
  const struct {
    const char* label;
    std::string text;
    uint16_t type;
    Size size;
  } texts[] = {
      {"root alone", root, IMAGE_TYPE_SVG, {120, 80}},
      {"XML declaration, comment, DOCTYPE with an internal subset",
       std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- made > by hand -- -->\n"
                   "<!DOCTYPE svg PUBLIC \"-//W3C//DTD SVG 1.1//EN\" \"x>y\" [\n"
                   "  <!ENTITY ns \"http://www.w3.org/2000/svg\">\n]>\n") +
           root + "<rect/></svg>",
       IMAGE_TYPE_SVG,
       {120, 80}},
      {"byte-order mark", "\xEF\xBB\xBF" + std::string(root), IMAGE_TYPE_SVG, {120, 80}},
      {"prefixed root, single quotes, space around '='",
       "<svg:svg xmlns:svg='http://www.w3.org/2000/svg' height = '2in'\n\twidth='1in'/>",
       IMAGE_TYPE_SVG,
       {96, 192}},
      {"width and height of a child are not the root's",
       "<svg viewBox=\"0 0 10 10\"><rect width=\"5\" height=\"5\"/></svg>", IMAGE_TYPE_SVG,
       kNoSize},
      {"viewBox alone", "<svg viewBox=\"0 0 300 150\"></svg>", IMAGE_TYPE_SVG, kNoSize},
      {"percent", "<svg width=\"100%\" height=\"50\"/>", IMAGE_TYPE_SVG, kNoSize},
      {"em", "<svg width=\"10em\" height=\"5em\"/>", IMAGE_TYPE_SVG, kNoSize},
      {"height missing", "<svg width=\"10\"/>", IMAGE_TYPE_SVG, kNoSize},
      {"other attribute names",
       "<svg data-width=\"10\" stroke-width=\"2\" width=\"4\" height=\"3\">",
       IMAGE_TYPE_SVG,
       {4, 3}},
      {"root within the first 64 KB",
       "<!---->" + std::string(60000, ' ') + root,
       IMAGE_TYPE_SVG,
       {120, 80}},
      {"root past the first 64 KB", comment64k + root, IMAGE_TYPE_OTHER, kNoSize},
      {"HTML root", "<!DOCTYPE html><html><svg width=\"1\" height=\"1\"/></html>", IMAGE_TYPE_OTHER,
       kNoSize},
      {"text before the root", std::string("size: ") + root, IMAGE_TYPE_OTHER, kNoSize},
      {"attribute value never closed", "<svg width=\"120\" height=\"60", IMAGE_TYPE_OTHER, kNoSize},
      {"comment never closed", "<!-- <svg width=\"1\" height=\"1\">", IMAGE_TYPE_OTHER, kNoSize},
  };
  std::vector<FormatCase> cases;
  for (const auto& t : texts) {
    // The byte-order mark and the other text are copied byte for byte, without a terminating zero.
    cases.push_back({t.label, Bytes(t.text.begin(), t.text.end()), t.type, t.size});
  }
  ExpectFormatCases(cases);
}

// A file cut anywhere before the last byte its reader needs gives no size
// (and no crash); cut anywhere after it, the size is the whole file's.
TEST_F(ImageFormatTest, TruncatedHeadersGiveNoSize) {
  Bytes thumbnail = Concat({kSoi, Frame(0xC0, 160, 120), kEoi});
  // Orientation 6 turns the expected size to 480 x 640. The thumbnail lies before the main frame,
  // so a cut between them would show a reader that falls back on 160 x 120.
  Bytes jpeg =
      Concat({kSoi, kJfif, ExifSegment(Tiff(true, 6, 2, thumbnail)), kDht, Frame(0xC0, 640, 480)});
  std::string svg = "<?xml version=\"1.0\"?><!-- x --><svg width=\"64\" height=\"32\">";
  Bytes heif = Heif("avif", 1, Concat({Ispe(640, 480), Irot(1)}), Ipma(0, 0, {{1, {1, 2}}}));
  // needed is the end of the last field that matters. The four bytes after the width in a JPEG
  // frame are not needed, hence size() - 4. The AVIF file needs its last byte, as the property
  // table stands at the end, and the SVG needs the closing '>'. The BMP core header is needed
  // whole, 14 + 12 = 26, though its size fields end at 22.
  const struct {
    const char* label;
    Bytes bytes;
    size_t needed;  // bytes the reader must have
    Size size;
  } cases[] = {
      {"GIF", kGif120x60, 10, {120, 60}},
      {"JPEG with Exif and thumbnail", jpeg, jpeg.size() - 4, {480, 640}},
      {"PNG", Png(640, 480), 24, {640, 480}},
      {"WebP lossy", WebpLossy(640, 480), 30, {640, 480}},
      {"WebP lossless", WebpLossless(640, 480), 25, {640, 480}},
      {"WebP extended", WebpExtended(640, 480, {}), 30, {640, 480}},
      {"AVIF", heif, heif.size(), {480, 640}},
      {"BMP", Bmp(40, Concat({Little32(640), Little32(480)})), 26, {640, 480}},
      {"BMP core header", Bmp(12, Concat({Little16(640), Little16(480)})), 26, {640, 480}},
      {"SVG", Bytes(svg.begin(), svg.end()), svg.size(), {64, 32}},
  };
  for (const auto& c : cases) {
    ASSERT_LE(c.needed, c.bytes.size()) << c.label;
    // Tries each length from the empty file to the whole one. For the 13-byte GIF, cuts to 0
    // through 9 bytes give no size, and 10 through 13 give 120 x 60.
    for (size_t length = 0; length <= c.bytes.size(); ++length) {
      SCOPED_TRACE(testing::Message() << c.label << " cut to " << length << " bytes");
      Size expected = length < c.needed ? kNoSize : c.size;
      EXPECT_EQ(SizeOf(Bytes(c.bytes.begin(), c.bytes.begin() + static_cast<long>(length))),
                expected);
    }
  }
}

// The type comes from the contents: names say nothing.
TEST_F(ImageFormatTest, TypeFromContentsNotName) {
  // Each name carries another format's extension, so a type taken from the name would be wrong in
  // each row.
  const struct {
    const char* name;
    Bytes bytes;
    uint16_t type;
  } cases[] = {
      {"logo.gif", Png(10, 10), IMAGE_TYPE_PNG},
      {"photo.png", Concat({kSoi, kSof0}), IMAGE_TYPE_JPEG},
      {"icon.jpg", Text("<svg width=\"1\" height=\"1\"/>"), IMAGE_TYPE_SVG},
      {"picture.svg", WebpLossy(1, 1), IMAGE_TYPE_WEBP},
      {"image.webp", Bmp(40, Concat({Little32(1), Little32(1)})), IMAGE_TYPE_BMP},
      {"image.bmp", Heif("avif", 1, Ispe(1, 1), Ipma(0, 0, {{1, {1}}})), IMAGE_TYPE_ISOBMFF},
      {"image.avif", kGif120x60, IMAGE_TYPE_GIF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Uses Write and OpenImageFile directly, since SizeOf makes up its own names and the name is
    // what matters here.
    std::string path = Write(c.name, c.bytes);
    ImageFile image;
    ASSERT_EQ(OpenImageFile(path.c_str(), &image), 1);
    EXPECT_EQ(image.type, c.type);
    CloseImageFile(&image);
  }
}

}  // namespace
