// The development server's parts: SHA-1, base64 and the WebSocket accept
// key and frames; request paths and the opening of names below the tree;
// content types, validators and the script's place in a page; the live
// messages; and whether the server is there at all.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/scratch.h"
#include "serve/content.h"
#include "serve/livemessage.h"
#include "serve/reloadscript.h"
#include "serve/server.h"
#include "serve/treepath.h"
#include "serve/websocket.h"

namespace {

// Each byte gives two digits, high half first, so 0xDA becomes "da" and the text is twice as long
// as the input.
std::string Hex(const uint8_t* bytes, size_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (size_t i = 0; i < length; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 15];
  }
  return text;
}

std::string Sha1Hex(const std::string& text) {
  uint8_t digest[SHA1_DIGEST_SIZE];
  Sha1(text.data(), text.size(), digest);
  return Hex(digest, sizeof digest);
}

// SHA-1 works in blocks of 64 bytes and ends with a 0x80 byte and an 8-byte length, so at most 55
// bytes fit a last block with its padding. The 64-byte text fills a block exactly and pushes all
// the padding into a second one; the million bytes are 15625 full blocks, which shows that state
// carries over from block to block.
TEST(Sha1, KnownDigests) {
  struct Case {
    std::string text;
    const char* digest;
  };
  const Case cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      // 56 bytes: the length no longer fits the first block's padding.
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  // A failure prints the size, not the text, since one of the texts is a million characters long.
  for (const Case& c : cases) EXPECT_EQ(Sha1Hex(c.text), c.digest) << c.text.size() << " bytes";
}

// The inputs run from 0 to 6 bytes, so each remainder modulo 3 occurs twice or more: one byte left
// over ends in "==", two end in "=", none adds no padding. The value returned is the length
// without the closing zero.
TEST(Base64, EncodesWithPadding) {
  const char* cases[][2] = {{"", ""},
                            {"f", "Zg=="},
                            {"fo", "Zm8="},
                            {"foo", "Zm9v"},
                            {"foob", "Zm9vYg=="},
                            {"fooba", "Zm9vYmE="},
                            {"foobar", "Zm9vYmFy"}};
  for (auto& c : cases) {
    char text[16];
    EXPECT_EQ(Base64Encode(c[0], std::strlen(c[0]), text, sizeof text), std::strlen(c[1]));
    EXPECT_STREQ(text, c[1]);
  }
  // "Zm9vYmFy" and its zero need 9 bytes; 8 hold nothing.
  char small[8];
  // A buffer that is too small gives length 0 and an empty string, not a shortened text that could
  // pass for a whole one.
  EXPECT_EQ(Base64Encode("foobar", 6, small, sizeof small), 0u);
  EXPECT_STREQ(small, "");
}

// The answer is the base64 of a SHA-1 over the key and a fixed text from the protocol: 20 bytes,
// so 28 characters. A key has to be 16 bytes in base64, which is 24 characters ending in "==". The
// bad ones are empty, lack the padding, have one "=" too many, hold a character outside the
// alphabet, or end in something other than "=".
TEST(WebSocketAcceptKey, AnswersTheHandshake) {
  char accept[WEBSOCKET_ACCEPT_SIZE];
  ASSERT_TRUE(WebSocketAcceptKey("dGhlIHNhbXBsZSBub25jZQ==", accept));
  EXPECT_STREQ(accept, "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
  for (const char* bad : {"", "dGhlIHNhbXBsZSBub25jZQ", "dGhlIHNhbXBsZSBub25jZQ===",
                          "dGhlIHNhbXBsZSBub25jZ*==", "dGhlIHNhbXBsZSBub25jZQ=x"}) {
    EXPECT_FALSE(WebSocketAcceptKey(bad, accept)) << bad;
  }
  EXPECT_FALSE(WebSocketAcceptKey(nullptr, accept));
}

// Lengths up to 125 sit in the second byte itself. There 126 (0x7E) announces two length bytes and
// 127 (0x7F) eight, highest byte first, which is why length 126 shows 0x7E twice: once as the
// marker, once as the value. The first byte, 0x81, is the final bit 0x80 plus opcode 1 for text.
// The mask bit stays clear, as a server sends its frames unmasked.
TEST(WebSocketFrame, HeadersTakeTheShortestLength) {
  struct Case {
    uint64_t length;
    std::vector<uint8_t> header;
  };
  const Case cases[] = {
      {0, {0x81, 0x00}},
      {125, {0x81, 0x7D}},
      {126, {0x81, 0x7E, 0x00, 0x7E}},
      {65535, {0x81, 0x7E, 0xFF, 0xFF}},
      {65536, {0x81, 0x7F, 0, 0, 0, 0, 0, 1, 0, 0}},
  };
  for (const Case& c : cases) {
    uint8_t header[WS_HEADER_MAX];
    size_t length = EncodeFrameHeader(WS_TEXT, c.length, header);
    EXPECT_EQ(std::vector<uint8_t>(header, header + length), c.header) << c.length;
  }
  uint8_t header[WS_HEADER_MAX];
  // A close frame often carries a two-byte status code, hence length 2. Its first byte is the
  // final bit 0x80 plus opcode 8.
  ASSERT_EQ(EncodeFrameHeader(WS_CLOSE, 2, header), 2u);
  EXPECT_EQ(header[0], 0x88);
}

// A client's frame, built here byte by byte as a browser sends it.
std::vector<uint8_t> ClientFrame(uint8_t first, const std::vector<uint8_t>& payload,
                                 const uint8_t mask[4]) {
  std::vector<uint8_t> frame = {first};
  uint64_t length = payload.size();
  if (length <= 125) {
    frame.push_back(static_cast<uint8_t>(0x80 | length));
  } else if (length <= 65535) {
    // 0xFE is the mask bit 0x80 plus the marker 126, and the 0xFF further down is the same bit
    // plus 127. The casts keep only the low byte of each shifted length, so 65535 is written as FF
    // FF.
    frame.insert(frame.end(),
                 {0xFE, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)});
  } else {
    frame.push_back(0xFF);
    for (int i = 7; i >= 0; --i) frame.push_back(static_cast<uint8_t>(length >> (8 * i)));
  }
  frame.insert(frame.end(), mask, mask + 4);
  // Masking is an XOR with the four mask bytes in turn, so applying it a second time restores the
  // payload. That is what UnmaskPayload has to do.
  for (size_t i = 0; i < payload.size(); ++i) frame.push_back(payload[i] ^ mask[i % 4]);
  return frame;
}

TEST(WebSocketFrame, ReadsMaskedClientFrames) {
  const uint8_t mask[4] = {0x37, 0xFA, 0x21, 0x3D};
  // The sizes lie on both sides of each change of length form, 125 to 126 and 65535 to 65536, with
  // the empty payload as well.
  for (size_t length : {0, 125, 126, 65535, 65536}) {
    std::vector<uint8_t> payload(length);
    // Neighbouring bytes differ by 7 modulo 256, so a body that is shifted or loses bytes does not
    // compare equal.
    for (size_t i = 0; i < length; ++i) payload[i] = static_cast<uint8_t>(i * 7 + 3);
    std::vector<uint8_t> frame = ClientFrame(0x81, payload, mask);
    WebSocketFrame read;
    ASSERT_EQ(DecodeFrameHeader(frame.data(), frame.size(), true, &read), WS_FRAME_READY);
    EXPECT_EQ(read.opcode, WS_TEXT);
    EXPECT_TRUE(read.final);
    EXPECT_TRUE(read.masked);
    EXPECT_EQ(read.payloadLength, length);
    EXPECT_EQ(read.headerLength + length, frame.size());
    // Unmasked in two pieces, as a payload that comes in parts is.
    uint8_t* body = frame.data() + read.headerLength;
    // The first piece is one byte more than half, cut back to the length so that an empty payload
    // gives 0 and not 1. For 125 bytes it is 63 and for 65536 it is 32769, neither a multiple of
    // 4, so the second piece starts in the middle of the mask.
    size_t half = length / 2 + 1 > length ? length : length / 2 + 1;
    UnmaskPayload(body, half, read.mask);
    // The last argument tells how many payload bytes came before, so that the mask goes on where
    // it stopped. With 63 bytes done, the next one takes mask[63 % 4], which is mask[3]; starting
    // again at mask[0] would garble the rest.
    UnmaskPayload(body + half, length - half, read.mask, half);
    EXPECT_EQ(std::vector<uint8_t>(body, body + length), payload) << length;
    // Any shorter start of the header is not enough yet.
    for (size_t cut = 0; cut < read.headerLength; ++cut) {
      // The four mask bytes belong to the header, which therefore takes 6 bytes for a short
      // payload, 8 with a two-byte length and 14 with an eight-byte one. Too few bytes must be
      // told apart from a bad frame, as more may still arrive.
      EXPECT_EQ(DecodeFrameHeader(frame.data(), cut, true, &read), WS_FRAME_INCOMPLETE) << cut;
    }
  }
}

TEST(WebSocketFrame, TheProtocolsOwnExample) {
  // A masked "Hello" from a client, as the protocol's description gives it.
  uint8_t frame[] = {0x81, 0x85, 0x37, 0xfa, 0x21, 0x3d, 0x7f, 0x9f, 0x4d, 0x51, 0x58};
  WebSocketFrame read;
  ASSERT_EQ(DecodeFrameHeader(frame, sizeof frame, true, &read), WS_FRAME_READY);
  // Two bytes of opcode and length plus four of mask. The first body byte then gives 0x7F ^ 0x37 =
  // 0x48, an "H".
  ASSERT_EQ(read.headerLength, 6u);
  UnmaskPayload(frame + 6, 5, read.mask);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(frame + 6), 5), "Hello");
}

TEST(WebSocketFrame, RefusesWhatTheProtocolForbids) {
  const uint8_t mask[4] = {1, 2, 3, 4};
  std::vector<uint8_t> small(5, 'x');
  struct Case {
    const char* what;
    std::vector<uint8_t> frame;
  };
  std::vector<uint8_t> unmasked = {0x81, 0x05, 'H', 'e', 'l', 'l', 'o'};
  // The first of the eight length bytes is 0x80, which sets the top bit of the 64-bit length. The
  // protocol requires that bit to be zero.
  std::vector<uint8_t> hugeLength = {0x82, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
  // 0xC1 is a text frame with the reserved bit 0x40 set, and 0x83 uses opcode 3, which has no
  // meaning assigned. 0x09 is a ping without the final bit, though control frames may not be
  // split. The close frame has 126 bytes where control frames may have at most 125.
  const Case cases[] = {
      {"unmasked", unmasked},
      {"reserved bit", ClientFrame(0xC1, small, mask)},
      {"unknown opcode", ClientFrame(0x83, small, mask)},
      {"fragmented ping", ClientFrame(0x09, small, mask)},
      {"long close", ClientFrame(0x88, std::vector<uint8_t>(126, 0), mask)},
      {"top length bit", hugeLength},
  };
  for (const Case& c : cases) {
    WebSocketFrame read;
    EXPECT_EQ(DecodeFrameHeader(c.frame.data(), c.frame.size(), true, &read), WS_FRAME_INVALID)
        << c.what;
  }
  // The server's own frames read back when no mask is required.
  WebSocketFrame read;
  // These are the bytes refused above as "unmasked": only the third argument, which demands a
  // mask, makes the difference.
  EXPECT_EQ(DecodeFrameHeader(unmasked.data(), unmasked.size(), false, &read), WS_FRAME_READY);
  EXPECT_EQ(read.payloadLength, 5u);
}

struct PathCase {
  const char* path;
  // REFUSED is for a path that can be decoded but names something the server will not look up;
  // MALFORMED is for one that does not start with a slash or has a broken escape.
  TreePathResult result;
  const char* name;  // when OK
  // Set when the decoded path ends in a slash, so "/dir%2F" counts as a directory just as "/dir/"
  // does. The slash itself is not kept in the name.
  bool directory;
};

// The checks apply to the decoded path: "/a/%2e%2e%2F%2E%2E%2fetc/passwd" becomes
// "/a/../../etc/passwd" and is refused. Only whole segments "." and ".." count, so "..page.htm"
// and "..." are ordinary names. A ".." is refused even where it would stay in the tree, as in
// "/dir/../index.htm". Zero bytes and backslashes are refused too, plain or escaped, and repeated
// slashes count as one.
const PathCase PATH_CASES[] = {
    {"/", TREE_PATH_OK, "", true},
    {"/index.htm", TREE_PATH_OK, "index.htm", false},
    {"/dir/", TREE_PATH_OK, "dir", true},
    {"/dir/page.htm", TREE_PATH_OK, "dir/page.htm", false},
    {"/my%20page.htm", TREE_PATH_OK, "my page.htm", false},
    {"/%C3%A9t%C3%A9.htm", TREE_PATH_OK, "\xc3\xa9t\xc3\xa9.htm", false},
    {"/a%2fb", TREE_PATH_OK, "a/b", false},
    {"/dir%2F", TREE_PATH_OK, "dir", true},
    {"//index.htm", TREE_PATH_OK, "index.htm", false},
    {"/dir//page.htm", TREE_PATH_OK, "dir/page.htm", false},
    {"/..page.htm", TREE_PATH_OK, "..page.htm", false},
    {"/page..htm", TREE_PATH_OK, "page..htm", false},
    {"/...", TREE_PATH_OK, "...", false},
    // Escapes are undone once only: what is left is a name of its own.
    {"/%252e%252e/etc/passwd", TREE_PATH_OK, "%2e%2e/etc/passwd", false},
    {"/../etc/passwd", TREE_PATH_REFUSED, "", false},
    {"/..", TREE_PATH_REFUSED, "", false},
    {"/dir/../index.htm", TREE_PATH_REFUSED, "", false},
    {"/%2e%2e/etc/passwd", TREE_PATH_REFUSED, "", false},
    {"/%2E%2e%2fetc/passwd", TREE_PATH_REFUSED, "", false},
    {"/.%2e/etc/passwd", TREE_PATH_REFUSED, "", false},
    {"/..%2fetc/passwd", TREE_PATH_REFUSED, "", false},
    {"/a/..%2f..%2fetc/passwd", TREE_PATH_REFUSED, "", false},
    {"/a/%2e%2e%2F%2E%2E%2fetc/passwd", TREE_PATH_REFUSED, "", false},
    {"/./index.htm", TREE_PATH_REFUSED, "", false},
    {"/%2e/index.htm", TREE_PATH_REFUSED, "", false},
    {"/index.htm%00.png", TREE_PATH_REFUSED, "", false},
    {"/%00", TREE_PATH_REFUSED, "", false},
    {"/dir\\page.htm", TREE_PATH_REFUSED, "", false},
    {"/..%5c..%5cetc/passwd", TREE_PATH_REFUSED, "", false},
    {"/%5C", TREE_PATH_REFUSED, "", false},
    {"index.htm", TREE_PATH_MALFORMED, "", false},
    {"", TREE_PATH_MALFORMED, "", false},
    {"http://example.org/", TREE_PATH_MALFORMED, "", false},
    {"/%zz", TREE_PATH_MALFORMED, "", false},
    {"/%2", TREE_PATH_MALFORMED, "", false},
    {"/%", TREE_PATH_MALFORMED, "", false},
};

TEST(TreePath, ChecksRequestPaths) {
  for (const PathCase& c : PATH_CASES) {
    TreePath path;
    EXPECT_EQ(CheckTreePath(c.path, &path), c.result) << c.path;
    // The name and directory columns are mere fillers in the rows that fail, so they are compared
    // for accepted paths only.
    if (c.result != TREE_PATH_OK) continue;
    EXPECT_STREQ(path.name, c.name) << c.path;
    EXPECT_EQ(path.directory, c.directory) << c.path;
  }
}

TEST(TreePath, RefusesNamesTooLongForTheTree) {
  // A name of this length must be refused, not cut to fit, since a shortened name could be that of
  // another file.
  std::string path = "/" + std::string(TREE_NAME_SIZE, 'a');
  TreePath result;
  EXPECT_EQ(CheckTreePath(path.c_str(), &result), TREE_PATH_REFUSED);
}

// A tree with symlinks that stay in it and ones that lead out, beside a
// directory whose name starts with the tree's.
class TreeOpenTest : public ScratchDirectoryTest {
 protected:
  TreeOpenTest() : ScratchDirectoryTest("serve-tree") {}
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    namespace fs = std::filesystem;
    fs::create_directories(dir_ / "tree/sub");
    fs::create_directories(dir_ / "outside");
    // A bare comparison of beginnings would take ".../treex" for part of ".../tree"; a match must
    // end at a slash.
    fs::create_directories(dir_ / "treex");
    Write("tree/page.htm", "page");
    Write("tree/sub/part.css", "part");
    Write("outside/secret.txt", "secret");
    Write("treex/secret.txt", "beside");
    fs::create_symlink("page.htm", dir_ / "tree/same.htm");
    // A relative link is resolved from the directory that holds it, so this ".." leads from
    // tree/sub to tree/page.htm and never leaves the tree.
    fs::create_symlink("../page.htm", dir_ / "tree/sub/up.htm");
    fs::create_symlink(dir_ / "tree/sub/part.css", dir_ / "tree/absolute.css");
    fs::create_symlink("sub", dir_ / "tree/linked");
    fs::create_symlink("../outside/secret.txt", dir_ / "tree/out.txt");
    fs::create_symlink(dir_ / "outside/secret.txt", dir_ / "tree/absolute-out.txt");
    fs::create_symlink("../outside", dir_ / "tree/outdir");
    fs::create_symlink("../treex/secret.txt", dir_ / "tree/beside.txt");
    // /proc/self/cwd is a link the kernel answers with the process's working directory, so
    // following it jumps out of the tree without any "..".
    fs::create_symlink("/proc/self/cwd/outside/secret.txt", dir_ / "tree/magic.txt");
    fs::create_symlink("loop", dir_ / "tree/loop");
    // An O_PATH descriptor cannot be read; it only marks the directory from which names are looked
    // up. O_DIRECTORY makes the open fail on anything else.
    root_ = open((dir_ / "tree").c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(root_, 0);
    // The tree's own name with every symlink resolved. Both openers receive it together with the
    // descriptor, and realpath needs a buffer of PATH_MAX bytes.
    ASSERT_NE(realpath((dir_ / "tree").c_str(), resolved_), nullptr);
  }
  void TearDown() override {
    // TearDown also runs when an assertion in SetUp has failed. root_ may then still be -1, for
    // which close merely returns an error.
    close(root_);
    ScratchDirectoryTest::TearDown();
  }
  // The stream is a temporary that closes at the end of the statement, so the text is in the file
  // before the next step. The directory has to exist already.
  void Write(const char* name, const char* text) { std::ofstream(dir_ / name) << text; }

  // What the file opened holds, or "" with errno kept when it did not open.
  std::string Read(decltype(&OpenInTree) opener, const char* name, int* error) {
    // A successful call need not reset errno, so a value left from earlier would look like an
    // error of this one. It is saved right after the opener, before read and close can change it.
    errno = 0;
    int fd = opener(root_, resolved_, name, O_NONBLOCK);
    *error = errno;
    if (fd < 0) return "";
    char buffer[64];
    ssize_t n = read(fd, buffer, sizeof buffer);
    close(fd);
    return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
  }

  int root_ = -1;
  char resolved_[PATH_MAX];
};

TEST_F(TreeOpenTest, FollowsSymlinksOnlyInsideTheTree) {
  struct Case {
    const char* name;
    const char* text;  // "": refused
  };
  const Case cases[] = {
      {"page.htm", "page"},   {"sub/part.css", "part"}, {"same.htm", "page"},
      {"sub/up.htm", "page"}, {"absolute.css", "part"}, {"linked/part.css", "part"},
      {"out.txt", ""},        {"absolute-out.txt", ""}, {"outdir/secret.txt", ""},
      {"beside.txt", ""},     {"magic.txt", ""},        {"loop", ""},
      {"missing.htm", ""},
  };
  // Both ways of opening must give the same answer for each name, so every case runs through both.
  for (auto opener : {&OpenInTree, &OpenInTreeResolved}) {
    const char* how = opener == &OpenInTree ? "openat2" : "resolved";
    for (const Case& c : cases) {
      int error;
      std::string text = Read(opener, c.name, &error);
      EXPECT_EQ(text, c.text) << how << ": " << c.name;
      if (*c.text == '\0') {
        // An empty text alone does not prove a refusal, since a file that opens but cannot be read
        // gives "" as well. The error was taken straight after the opener, so it must come from
        // the opening.
        EXPECT_NE(error, 0) << how << ": " << c.name;
      }
    }
    // The top of the tree opens as a directory.
    int fd = opener(root_, resolved_, "", O_NONBLOCK);
    ASSERT_GE(fd, 0) << how;
    struct stat info;
    ASSERT_EQ(fstat(fd, &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode)) << how;
    close(fd);
  }
  // Leading out is told apart from a missing file.
  int error;
  Read(&OpenInTree, "out.txt", &error);
  // EXDEV is what openat2 reports when a lookup would leave the directory it is confined to.
  EXPECT_EQ(error, EXDEV);
  Read(&OpenInTreeResolved, "missing.htm", &error);
  EXPECT_EQ(error, ENOENT);
}

// Only what follows the last dot of the last path segment counts, in either case of letters:
// "archive.tar.gz" is judged by "gz", and the dot in "dir.css/readme" is ignored. A name that
// starts with its only dot, such as ".css", has no extension. Whatever is unknown becomes
// application/octet-stream.
TEST(ContentType, ByExtension) {
  const char* cases[][2] = {
      {"a.htm", "text/html"},
      {"a.html", "text/html"},
      {"A.HTML", "text/html"},
      {"s.css", "text/css"},
      {"x.js", "text/javascript"},
      {"x.mjs", "text/javascript"},
      {"d.json", "application/json"},
      {"r.txt", "text/plain"},
      {"i.svg", "image/svg+xml"},
      {"i.gif", "image/gif"},
      {"i.png", "image/png"},
      {"I.PNG", "image/png"},
      {"i.jpg", "image/jpeg"},
      {"i.jpeg", "image/jpeg"},
      {"i.webp", "image/webp"},
      {"i.avif", "image/avif"},
      {"i.bmp", "image/bmp"},
      {"i.heic", "image/heic"},
      {"i.heif", "image/heif"},
      {"favicon.ico", "image/vnd.microsoft.icon"},
      {"f.woff", "font/woff"},
      {"f.woff2", "font/woff2"},
      {"d.pdf", "application/pdf"},
      {"feed.xml", "application/xml"},
      {"dir/sub.d/page.htm", "text/html"},
      {"archive.tar.gz", "application/octet-stream"},
      {"Makefile", "application/octet-stream"},
      {".css", "application/octet-stream"},
      {"dir.css/readme", "application/octet-stream"},
  };
  for (auto& c : cases) EXPECT_STREQ(ContentTypeOf(c[0]), c[1]) << c[0];
  EXPECT_TRUE(IsPageName("dir/index.HTM"));
  EXPECT_FALSE(IsPageName("page.htm.txt"));
}

TEST(Etag, NamesTheFileAndTheScript) {
  char etag[ETAG_SIZE];
  // The numbers are written in hexadecimal, so 36 appears as 24. A last argument of 0 adds no
  // part, while 0xabc adds "-abc".
  MakeEtag(0xfe01, 0x1234, 36, 1700000000123456789, 0, etag);
  EXPECT_STREQ(etag, "\"fe01-1234-24-17979cfe3d85cd15\"");
  MakeEtag(0xfe01, 0x1234, 36, 1700000000123456789, 0xabc, etag);
  EXPECT_STREQ(etag, "\"fe01-1234-24-17979cfe3d85cd15-abc\"");
  // Zero means "no script" in a tag. A script whose version were 0 would give a page the same tag
  // with the script as without it.
  EXPECT_NE(ReloadScriptVersion(), 0u);
}

TEST(Etag, MatchesIfNoneMatchLists) {
  const char* etag = "\"1-2-3-4\"";
  struct Case {
    const char* header;
    bool matches;
  };
  // A leading W/ is ignored, "*" matches any tag, and blanks around the commas do not matter.
  // Within the quotes each character counts, so a blank before the closing quote spoils the match,
  // as do missing quotes or text after them.
  const Case cases[] = {
      {"\"1-2-3-4\"", true},
      {"W/\"1-2-3-4\"", true},
      {"*", true},
      {"\"x\", \"1-2-3-4\"", true},
      {"\"x\",\"1-2-3-4\" , \"y\"", true},
      {"\"1-2-3-4 \"", false},
      {"\"1-2-3-5\"", false},
      {"1-2-3-4", false},
      {"", false},
      {"\"1-2-3-4\"x", false},
  };
  for (const Case& c : cases) EXPECT_EQ(EtagMatches(c.header, etag), c.matches) << c.header;
  EXPECT_FALSE(EtagMatches(nullptr, etag));
}

TEST(HttpDate, WritesAndReadsTheFixedForm) {
  struct Case {
    int64_t seconds;
    const char* date;
  };
  // Among the times are a leap day in a century year, 29 February 2000, and one second before
  // 1970, which needs rounding down and not towards zero to land on 23:59:59.
  const Case cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},         {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"}, {1700000000, "Tue, 14 Nov 2023 22:13:20 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},        {4102444799, "Thu, 31 Dec 2099 23:59:59 GMT"},
  };
  for (const Case& c : cases) {
    char date[HTTP_DATE_SIZE];
    FormatHttpDate(c.seconds, date);
    EXPECT_STREQ(date, c.date);
    // None of the cases has this value, so a parser that reports success without storing a result
    // is noticed.
    int64_t seconds = 12345;
    ASSERT_TRUE(ParseHttpDate(c.date, &seconds)) << c.date;
    EXPECT_EQ(seconds, c.seconds) << c.date;
  }
  // The first two are the older date forms of HTTP, which are not accepted here. The others have a
  // zone that is not GMT, an hour of 25, an unknown month, or no date at all.
  for (const char* other : {"Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                            "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 06 Nov 1994 25:49:37 GMT",
                            "Sun, 06 Xyz 1994 08:49:37 GMT", "", "garbage"}) {
    int64_t seconds;
    EXPECT_FALSE(ParseHttpDate(other, &seconds)) << other;
  }
  int64_t seconds;
  EXPECT_FALSE(ParseHttpDate(nullptr, &seconds));
}

class ScriptPlaceTest : public ScratchDirectoryTest {
 protected:
  ScriptPlaceTest() : ScratchDirectoryTest("serve-place") {}
  // Where the script goes in a file holding the text; -1 when reading failed.
  long PlaceIn(const std::string& text) {
    std::ofstream("page.htm", std::ios::binary) << text;
    int fd = open("page.htm", O_RDONLY);
    uint64_t offset = 0;
    int found = FindScriptPlace(fd, text.size(), &offset);
    close(fd);
    // 0 is a valid place, as for an empty file, so failure needs a value of its own.
    return found ? static_cast<long>(offset) : -1;
  }
};

TEST_F(ScriptPlaceTest, BeforeTheLastBodyEnd) {
  // A </body> across the boundary of the pieces read backwards: 16384
  // bytes from the end falls inside it.
  std::string straddling = std::string(20000, 'a') + "</body>" + std::string(16380, 'b');
  std::string beyond = "<body>x</body>" + std::string(40000, 'c');
  struct Case {
    std::string text;
    long place;
  };
  // Without an exact "</body>", in any case of letters, the place is the end of the text: "</body
  // >" gives 8, its length. In "a</body>b</body>c" the first tag starts at 1 and the last at 9,
  // which wins.
  const Case cases[] = {
      {"<html><body>x</body></html>\n", 13},
      {"<BODY>x</BODY>", 7},
      {"<body>x</BoDy>", 7},
      {"a</body>b</body>c", 9},
      {"no end tag", 10},
      {"cut </body", 10},
      {"</body >", 8},
      {"", 0},
      {"</body>", 0},
      {straddling, 20000},
      {beyond, 7},
  };
  for (const Case& c : cases) EXPECT_EQ(PlaceIn(c.text), c.place) << c.text.substr(0, 40);
}

TEST_F(ScriptPlaceTest, AShortFileFailsToRead) {
  std::ofstream("page.htm") << "short";
  int fd = open("page.htm", O_RDONLY);
  uint64_t offset;
  // The size comes from the caller, and here it claims 100 bytes where the file has 5. Running out
  // of data early has to be a failure, not a place worked out from the wrong size.
  EXPECT_FALSE(FindScriptPlace(fd, 100, &offset));
  close(fd);
}

std::string Reload(const char* path) {
  std::vector<char> message(ReloadMessageSize(std::strlen(path)));
  size_t length = BuildReloadMessage(path, std::strlen(path), message.data());
  return std::string(message.data(), length);
}

std::string Errors(const std::string& text) {
  std::vector<char> message(ErrorsMessageSize(text.size()));
  size_t length = BuildErrorsMessage(text.data(), text.size(), message.data());
  return std::string(message.data(), length);
}

TEST(LiveMessage, BuildsTheProtocolsMessages) {
  EXPECT_EQ(Reload("/page.htm"),
            "{\"command\":\"reload\",\"path\":\"/page.htm\",\"liveCSS\":true}");
  EXPECT_EQ(Reload("/a \"b\"\\c.css"),
            "{\"command\":\"reload\",\"path\":\"/a \\\"b\\\"\\\\c.css\",\"liveCSS\":true}");
  EXPECT_STREQ(HELLO_ANSWER,
               "{\"command\":\"hello\",\"protocols\":[\"http://livereload.com/protocols/"
               "official-7\"],\"serverName\":\"wox\"}");
}

TEST(LiveMessage, EscapesAnyBytesIntoValidJson) {
  struct Case {
    std::string text;
    const char* json;  // the text member as written
  };
  const Case cases[] = {
      {"page.src line 3: no such macro \"X\"", "page.src line 3: no such macro \\\"X\\\""},
      {"one\ntwo\r\n\tthree", "one\\ntwo\\r\\n\\tthree"},
      {std::string("a\0b\x01\x1f", 5), "a\\u0000b\\u0001\\u001f"},
      {"back\\slash </script>", "back\\\\slash </script>"},
      {"\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"},
      // Not UTF-8: Latin-1, a stray continuation, an overlong '/', a
      // surrogate, past U+10FFFF, a sequence cut short at the end.
      {"caf\xe9", "caf\\ufffd"},
      {"\x80x", "\\ufffdx"},
      {"\xc0\xaf", "\\ufffd\\ufffd"},
      {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"end\xe2\x82", "end\\ufffd\\ufffd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Errors(c.text),
              std::string("{\"command\":\"wox-errors\",\"text\":\"") + c.json + "\"}")
        << c.text;
  }
  // The room asked for holds the worst case.
  std::string worst(100, '\x01');
  EXPECT_LE(Errors(worst).size() + 1, ErrorsMessageSize(worst.size()));
}

TEST(LiveMessage, ReloadPathsAreBelowTheRoot) {
  // The root is removed only where a slash follows it, so "/sitex/page.htm" is not below "/site".
  // Names outside the root come back whole, and the path starts with one slash whether or not the
  // root ends in one.
  const char* cases[][3] = {
      {"/site", "/site/page.htm", "/page.htm"},
      {"/site/", "/site/sub/style.css", "/sub/style.css"},
      {"/site", "/site//page.htm", "/page.htm"},
      {"/site", "/sitex/page.htm", "/sitex/page.htm"},
      {"/site", "/elsewhere/page.htm", "/elsewhere/page.htm"},
      {"/", "/page.htm", "/page.htm"},
  };
  for (auto& c : cases) {
    std::vector<char> path(std::strlen(c[1]) + 2);
    size_t length = ReloadPathOf(c[0], c[1], path.data());
    EXPECT_EQ(std::string(path.data(), length), c[2]) << c[0] << " " << c[1];
  }
}

TEST(LiveMessage, ReadsWhatPagesAsk) {
  struct Case {
    const char* message;
    PageCommand command;
  };
  // The members may come in any order and with blanks between them. A hello counts only if the
  // list of protocols has official-7, even behind others; with official-6 alone it is
  // PAGE_HELLO_UNSUPPORTED. The command must match in full, so "helloo" and a string cut short are
  // PAGE_OTHER.
  const Case cases[] = {
      {"{\"command\":\"hello\",\"protocols\":[\"http://livereload.com/protocols/official-7\"]}",
       PAGE_HELLO},
      // A LiveReload extension's: several versions, blanks, other members first.
      {"{ \"protocols\" : [\"http://livereload.com/protocols/official-6\", "
       "\"http://livereload.com/protocols/official-7\"], \"command\" : \"hello\" }",
       PAGE_HELLO},
      {"{\"command\":\"hello\",\"protocols\":[\"http://livereload.com/protocols/official-6\"]}",
       PAGE_HELLO_UNSUPPORTED},
      {"{\"command\":\"info\",\"plugins\":{},\"url\":\"http://127.0.0.1/\"}", PAGE_OTHER},
      {"{\"command\":\"helloo\"}", PAGE_OTHER},
      {"{\"command\":\"hello", PAGE_OTHER},
      {"not json", PAGE_OTHER},
      {"", PAGE_OTHER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadPageCommand(c.message, std::strlen(c.message)), c.command) << c.message;
  }
}

TEST(ReloadScript, SpeaksTheProtocolAndShowsTheOverlayAsText) {
  std::string script(ReloadScript(), ReloadScriptLength());
  // Equal lengths mean that the script holds no zero byte, so it reads the same as a C string and
  // by its length.
  EXPECT_EQ(script.size(), std::strlen(ReloadScript()));
  for (const char* part : {"/livereload", LIVERELOAD_PROTOCOL, "\"wox-errors\"", "\"wox-clear\"",
                           "wox-error-overlay", "textContent", "pre-wrap", "monospace"}) {
    EXPECT_NE(script.find(part), std::string::npos) << part;
  }
  // Build errors can quote page source with tags in it. Put in through innerHTML they would become
  // elements of the page; textContent shows them as characters.
  EXPECT_EQ(script.find("innerHTML"), std::string::npos);
}

// The build says whether the server is in it (WOX_TEST_HTTP_SERVER); one
// without it fails to open with the reason that says how to get it.
TEST(DevServer, IsThereExactlyWhenTheBuildHasIt) {
  DevServer* server = nullptr;
  uint16_t bound = 1;
  char why[256];
  EXPECT_EQ(DevServerAvailable(), WOX_TEST_HTTP_SERVER != 0);
  int opened = OpenDevServer(&server, std::filesystem::temp_directory_path().c_str(), 0, &bound,
                             why, sizeof why);
  if (!DevServerAvailable()) {
    EXPECT_EQ(opened, 0);
    EXPECT_EQ(server, nullptr);
    EXPECT_STREQ(why,
                 "this wox was built without its HTTP server (Debian package libmicrohttpd-dev, "
                 "then rebuild)");
    return;
  }
  // This has to stop the test, as the calls below need an open server.
  ASSERT_EQ(opened, 1) << why;
  EXPECT_NE(bound, 0);
  const char* names[] = {"/tmp/x.htm"};
  NotifyDevServer(server, names, 1);
  SetDevServerErrors(server, "error", 5);
  CloseDevServer(server);
}

TEST(DevServer, SaysWhyARootCannotBeServed) {
  // In a build without the server every open fails with the reason about the missing package, so
  // the texts below could not match.
  if (!DevServerAvailable()) GTEST_SKIP() << "built without the HTTP server";
  DevServer* server = nullptr;
  uint16_t bound;
  char why[256];
  // A failed open hands over no server, so there is nothing to close after either call.
  EXPECT_EQ(OpenDevServer(&server, "/nonexistent-wox-root", 0, &bound, why, sizeof why), 0);
  EXPECT_STREQ(why, "cannot serve /nonexistent-wox-root: No such file or directory");
  EXPECT_EQ(OpenDevServer(&server, "relative", 0, &bound, why, sizeof why), 0);
  EXPECT_STREQ(why, "cannot serve relative: not an absolute name");
}

}  // namespace
