// AVIF and HEIC size reader. The file is a list of boxes (32-bit size, type,
// a 64-bit size when the first is 1, to the end of the file when it is 0).
// "ftyp" comes first and names the brands. In "meta", "pitm" names the
// primary item and "iprp" holds the properties: "ipco" lists them, "ipma"
// tells which belong to which item, in the order they apply. Only box
// headers and the few properties of the primary item are read.

#include "image/isobmff.h"

#include <cstring>

#include "image/bytes.h"
#include "platform/host.h"

static constexpr uint64_t ISO_NO_LIMIT = UINT64_MAX;
static constexpr uint32_t ISO_MAX_BOXES = 4096;  // per list walked
static constexpr uint32_t ISO_MAX_BRANDS = 64;
static constexpr size_t ISO_MAX_PROPERTIES = 32;    // kept for the primary item
static constexpr uint64_t ISO_FULL_BOX_HEADER = 4;  // version and flags
static const char* const ISO_IMAGE_BRANDS[] = {"avif", "avis", "heic", "heix", "heim",
                                               "heis", "hevc", "hevx", "mif1", "msf1"};

struct IsoBox {
  char type[4];
  uint64_t body;  // offset of the contents
  uint64_t end;   // offset just past the box
};

// The box at `offset`, which must end by `limit`.
static int ReadBox(HostStream* stream, uint64_t offset, uint64_t limit, IsoBox* box) {
  unsigned char header[16];
  if (limit - offset < 8 || !ReadImageBytes(stream, offset, header, 8)) return 0;
  uint64_t size = BigEndian32(header);
  memcpy(box->type, header + 4, 4);
  box->body = offset + 8;
  if (size == 1) {
    if (HostRead(stream, header + 8, 8) != 8) return 0;
    size = BigEndian64(header + 8);
    box->body += 8;
  } else if (size == 0) {
    size = limit - offset;
  }
  if (size < box->body - offset || size > limit - offset) return 0;
  box->end = offset + size;
  return 1;
}

// The first box of `type` in the list from `offset` to `limit`.
static int FindBox(HostStream* stream, uint64_t offset, uint64_t limit, const char* type,
                   IsoBox* found) {
  for (uint32_t n = 0; n < ISO_MAX_BOXES && offset < limit; ++n) {
    if (!ReadBox(stream, offset, limit, found)) return 0;
    if (memcmp(found->type, type, 4) == 0) return 1;
    offset = found->end;
  }
  return 0;
}

static int IsImageBrand(const unsigned char* brand) {
  for (const char* known : ISO_IMAGE_BRANDS) {
    if (memcmp(brand, known, 4) == 0) return 1;
  }
  return 0;
}

int IsIsobmffImageFile(HostStream* stream) {
  IsoBox ftyp;
  if (!ReadBox(stream, 0, ISO_NO_LIMIT, &ftyp) || memcmp(ftyp.type, "ftyp", 4) != 0) return 0;
  if (ftyp.end - ftyp.body < 8) return 0;
  unsigned char brand[4];
  if (!ReadImageBytes(stream, ftyp.body, brand, 4)) return 0;
  if (IsImageBrand(brand)) return 1;
  // After the major brand and the minor version, the compatible brands.
  uint64_t count = (ftyp.end - ftyp.body - 8) / 4;
  if (!HostSeek(stream, static_cast<long>(ftyp.body + 8), HOST_SEEK_SET)) return 0;
  for (uint64_t i = 0; i < count && i < ISO_MAX_BRANDS; ++i) {
    if (HostRead(stream, brand, 4) != 4) return 0;
    if (IsImageBrand(brand)) return 1;
  }
  return 0;
}

// Reads `count` bytes at the stream's position when the box has them.
static int ReadWithin(HostStream* stream, uint64_t* offset, uint64_t end, unsigned char* bytes,
                      size_t count) {
  if (end - *offset < count || HostRead(stream, bytes, count) != count) return 0;
  *offset += count;
  return 1;
}

// "pitm": version and flags, then the item's number, 16 bits in version 0.
static int ReadPrimaryItem(HostStream* stream, const IsoBox* pitm, uint32_t* item) {
  unsigned char bytes[4];
  uint64_t offset = pitm->body;
  if (pitm->end - offset < 4 || !ReadImageBytes(stream, offset, bytes, 4)) return 0;
  offset += 4;
  size_t idSize = bytes[0] == 0 ? 2 : 4;
  if (!ReadWithin(stream, &offset, pitm->end, bytes, idSize)) return 0;
  *item = idSize == 2 ? BigEndian16(bytes) : BigEndian32(bytes);
  return 1;
}

// The property indexes (1-based into "ipco") of `item`, in order.
struct ItemProperties {
  uint32_t index[ISO_MAX_PROPERTIES];
  size_t count;
};

static int ReadAssociations(HostStream* stream, const IsoBox* ipma, uint32_t item,
                            ItemProperties* properties) {
  unsigned char bytes[8];  // the longest field: a 32-bit item number and a count
  uint64_t offset = ipma->body;
  properties->count = 0;
  if (ipma->end - offset < 4 || !ReadImageBytes(stream, offset, bytes, 4)) return 0;
  offset += 4;
  size_t idSize = bytes[0] < 1 ? 2 : 4;
  size_t indexSize = (bytes[3] & 1) ? 2 : 1;
  if (!ReadWithin(stream, &offset, ipma->end, bytes, 4)) return 0;
  uint32_t entries = BigEndian32(bytes);
  for (uint32_t e = 0; e < entries; ++e) {
    if (!ReadWithin(stream, &offset, ipma->end, bytes, idSize + 1)) return 0;
    uint32_t id = idSize == 2 ? BigEndian16(bytes) : BigEndian32(bytes);
    uint32_t associations = bytes[idSize];
    for (uint32_t a = 0; a < associations; ++a) {
      if (!ReadWithin(stream, &offset, ipma->end, bytes, indexSize)) return 0;
      // The top bit marks an essential property; the rest is the index.
      uint32_t index = indexSize == 2 ? BigEndian16(bytes) & 0x7FFF : bytes[0] & 0x7F;
      if (id == item && properties->count < ISO_MAX_PROPERTIES) {
        properties->index[properties->count++] = index;
      }
    }
    if (id == item) return 1;
  }
  return 0;
}

// The boxes in "ipco" that the indexes name; a type of zeros where none is.
static void FindProperties(HostStream* stream, const IsoBox* ipco, const ItemProperties* wanted,
                           IsoBox* boxes) {
  for (size_t i = 0; i < wanted->count; ++i) memset(boxes[i].type, 0, 4);
  uint64_t offset = ipco->body;
  for (uint32_t n = 1; n <= ISO_MAX_BOXES && offset < ipco->end; ++n) {
    IsoBox box;
    if (!ReadBox(stream, offset, ipco->end, &box)) return;
    for (size_t i = 0; i < wanted->count; ++i) {
      if (wanted->index[i] == n) boxes[i] = box;
    }
    offset = box.end;
  }
}

struct DisplayedSize {
  uint32_t width;
  uint32_t height;
  bool known;
};

// "ispe": version and flags, then 32-bit width and height.
static int ApplyExtents(HostStream* stream, const IsoBox* box, DisplayedSize* size) {
  unsigned char bytes[12];
  if (box->end - box->body < sizeof bytes || !ReadImageBytes(stream, box->body, bytes, 12)) {
    return 0;
  }
  size->width = BigEndian32(bytes + 4);
  size->height = BigEndian32(bytes + 8);
  size->known = true;
  return 1;
}

// "clap": width and height of the clean aperture as fractions (numerator,
// denominator), then its offsets, which do not change the size.
static int ApplyCleanAperture(HostStream* stream, const IsoBox* box, DisplayedSize* size) {
  unsigned char bytes[16];
  if (box->end - box->body < sizeof bytes || !ReadImageBytes(stream, box->body, bytes, 16)) {
    return 0;
  }
  uint32_t widthDenominator = BigEndian32(bytes + 4);
  uint32_t heightDenominator = BigEndian32(bytes + 12);
  if (!size->known || widthDenominator == 0 || heightDenominator == 0) return 0;
  uint32_t width = BigEndian32(bytes) / widthDenominator;
  uint32_t height = BigEndian32(bytes + 8) / heightDenominator;
  if (width < size->width) size->width = width;
  if (height < size->height) size->height = height;
  return 1;
}

// "irot": the angle in quarter turns anticlockwise in the low two bits.
static int ApplyRotation(HostStream* stream, const IsoBox* box, DisplayedSize* size) {
  unsigned char angle;
  if (box->end - box->body < 1 || !ReadImageBytes(stream, box->body, &angle, 1)) return 0;
  if (angle & 1) {
    uint32_t width = size->width;
    size->width = size->height;
    size->height = width;
  }
  return 1;
}

static int ApplyProperty(HostStream* stream, const IsoBox* box, DisplayedSize* size) {
  if (memcmp(box->type, "ispe", 4) == 0) return ApplyExtents(stream, box, size);
  if (memcmp(box->type, "clap", 4) == 0) return ApplyCleanAperture(stream, box, size);
  if (memcmp(box->type, "irot", 4) == 0) return ApplyRotation(stream, box, size);
  return 1;  // any other property leaves the size alone
}

static int FindPropertyLists(HostStream* stream, const IsoBox* meta, IsoBox* ipco, IsoBox* ipma) {
  IsoBox iprp;
  uint64_t children = meta->body + ISO_FULL_BOX_HEADER;
  if (!FindBox(stream, children, meta->end, "iprp", &iprp)) return 0;
  return FindBox(stream, iprp.body, iprp.end, "ipco", ipco) &&
         FindBox(stream, iprp.body, iprp.end, "ipma", ipma);
}

int GetIsobmffImageDimensions(HostStream* stream, uint32_t* width, uint32_t* height) {
  IsoBox meta;
  IsoBox pitm;
  IsoBox ipco;
  IsoBox ipma;
  uint32_t item;
  if (!IsIsobmffImageFile(stream)) return 0;
  if (!FindBox(stream, 0, ISO_NO_LIMIT, "meta", &meta)) return 0;
  if (meta.end - meta.body < ISO_FULL_BOX_HEADER) return 0;
  if (!FindBox(stream, meta.body + ISO_FULL_BOX_HEADER, meta.end, "pitm", &pitm) ||
      !ReadPrimaryItem(stream, &pitm, &item) || !FindPropertyLists(stream, &meta, &ipco, &ipma)) {
    return 0;
  }
  ItemProperties properties;
  if (!ReadAssociations(stream, &ipma, item, &properties)) return 0;
  IsoBox boxes[ISO_MAX_PROPERTIES];
  FindProperties(stream, &ipco, &properties, boxes);
  DisplayedSize size = {0, 0, false};
  for (size_t i = 0; i < properties.count; ++i) {
    if (!ApplyProperty(stream, &boxes[i], &size)) return 0;
  }
  if (!size.known || size.width == 0 || size.height == 0) return 0;
  *width = size.width;
  *height = size.height;
  return 1;
}
