// SHA-1 (only for the handshake, where the protocol names it), base64 and
// the WebSocket frame headers.
#include "serve/websocket.h"

#include <cstring>

// Computes the answer to a WebSocket opening handshake and writes and reads the headers of frames.
// For the handshake, the client's key is checked, joined with a fixed GUID, hashed and turned into
// base64 text. The frame functions keep no state between calls: the decoder looks at the bytes
// that have arrived and is asked again, from the frame's first byte, when they end too early. The
// mask it stores is what UnmaskPayload then needs for the payload.
constexpr size_t SHA1_BLOCK = 64;

// Between calls used stays below SHA1_BLOCK, because Sha1Add hashes a block as soon as it is full.
struct Sha1State {
  uint32_t h[5];
  uint8_t block[SHA1_BLOCK];
  size_t used;     // bytes waiting in block
  uint64_t total;  // bytes hashed, for the final length
};

// bits must be 1 to 31: with 0 the right shift would be by 32, which is undefined.
static uint32_t RotateLeft(uint32_t value, unsigned bits) {
  return (value << bits) | (value >> (32 - bits));
}

static uint32_t ReadBig32(const uint8_t* bytes) {
  // Each byte is widened before its shift; a plain uint8_t would become a signed int, and 0x80 or
  // more shifted by 24 would reach the sign bit.
  return (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) |
         uint32_t{bytes[3]};
}

// The round function and constant of round t (0..79).
static uint32_t Sha1Mix(unsigned t, uint32_t b, uint32_t c, uint32_t d, uint32_t* k) {
  if (t < 20) {
    *k = 0x5A827999;
    // Takes the bit of c where b has a 1 and the bit of d where it has a 0.
    return (b & c) | (~b & d);
  }
  if (t < 40) {
    *k = 0x6ED9EBA1;
    return b ^ c ^ d;
  }
  if (t < 60) {
    *k = 0x8F1BBCDC;
    // The majority of the three bits.
    return (b & c) | (b & d) | (c & d);
  }
  *k = 0xCA62C1D6;
  return b ^ c ^ d;
}

static void Sha1Block(Sha1State* state, const uint8_t* block) {
  uint32_t w[80];
  for (unsigned t = 0; t < 16; ++t) w[t] = ReadBig32(block + 4 * t);
  for (unsigned t = 16; t < 80; ++t)
    w[t] = RotateLeft(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);
  uint32_t a = state->h[0], b = state->h[1], c = state->h[2], d = state->h[3], e = state->h[4];
  for (unsigned t = 0; t < 80; ++t) {
    uint32_t k;
    uint32_t f = Sha1Mix(t, b, c, d, &k);
    // The sum wraps modulo 2^32, as SHA-1 requires, so these must stay unsigned 32-bit values.
    uint32_t next = RotateLeft(a, 5) + f + e + k + w[t];
    e = d;
    d = c;
    c = RotateLeft(b, 30);
    b = a;
    a = next;
  }
  // Adding to the old values, not replacing them, chains this block to the ones before it.
  state->h[0] += a;
  state->h[1] += b;
  state->h[2] += c;
  state->h[3] += d;
  state->h[4] += e;
}

static void Sha1Add(Sha1State* state, const uint8_t* bytes, size_t length) {
  state->total += length;
  while (length > 0) {
    // With 60 bytes waiting and 10 given, 4 complete the block, which is hashed, and 6 start the
    // next.
    size_t take = SHA1_BLOCK - state->used;
    if (take > length) take = length;
    std::memcpy(state->block + state->used, bytes, take);
    state->used += take;
    bytes += take;
    length -= take;
    if (state->used == SHA1_BLOCK) {
      Sha1Block(state, state->block);
      state->used = 0;
    }
  }
}

void Sha1(const void* data, size_t length, uint8_t digest[SHA1_DIGEST_SIZE]) {
  Sha1State state = {{0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0}, {}, 0, 0};
  Sha1Add(&state, static_cast<const uint8_t*>(data), length);
  // The padding: a 1 bit, zeros up to 8 bytes short of a block, and the
  // length in bits, big-endian.
  uint64_t bits = state.total * 8;
  // The bit count is already taken above, since Sha1Add counts the padding in total too. For 60
  // bytes, the 0x80 and three zeros finish the first block, and 56 more zeros lead up to the
  // length in a second.
  const uint8_t one = 0x80;
  const uint8_t zero = 0;
  Sha1Add(&state, &one, 1);
  while (state.used != SHA1_BLOCK - 8) Sha1Add(&state, &zero, 1);
  uint8_t tail[8];
  for (unsigned i = 0; i < 8; ++i) tail[i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  // These 8 bytes fill the last block exactly, so it is hashed here and h is final.
  Sha1Add(&state, tail, sizeof tail);
  for (unsigned i = 0; i < 5; ++i) {
    for (unsigned j = 0; j < 4; ++j) {
      digest[4 * i + j] = static_cast<uint8_t>(state.h[i] >> (24 - 8 * j));
    }
  }
}

static constexpr char BASE64_DIGITS[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

size_t Base64Encode(const void* data, size_t length, char* text, size_t size) {
  // Four digits for every started group of three bytes: 20 bytes give 22 / 3 * 4 = 28. The room
  // for the NUL is checked as size - 1, which would wrap if size were 0. Empty input returns 0
  // too, just as a buffer that is too small does.
  size_t needed = (length + 2) / 3 * 4;
  if (size == 0 || needed > size - 1) {
    if (size > 0) text[0] = '\0';
    return 0;
  }
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t out = 0;
  for (size_t i = 0; i < length; i += 3) {
    size_t left = length - i;
    uint32_t group = uint32_t{bytes[i]} << 16;
    // Bytes past the end count as zero bits, and '=' replaces the digits they would fill: the
    // single byte 0x4D becomes "TQ==".
    if (left > 1) group |= uint32_t{bytes[i + 1]} << 8;
    if (left > 2) group |= bytes[i + 2];
    text[out++] = BASE64_DIGITS[(group >> 18) & 63];
    text[out++] = BASE64_DIGITS[(group >> 12) & 63];
    text[out++] = left > 1 ? BASE64_DIGITS[(group >> 6) & 63] : '=';
    text[out++] = left > 2 ? BASE64_DIGITS[group & 63] : '=';
  }
  text[out] = '\0';
  return out;
}

static bool IsBase64Digit(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
         c == '/';
}

// The key a client sends: 16 bytes in base64, 22 digits and "==".
constexpr size_t WEBSOCKET_KEY_LENGTH = 24;
static constexpr char WEBSOCKET_GUID[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Returns 1 on success. On a refused key it returns 0 and accept holds an empty string.
int WebSocketAcceptKey(const char* key, char accept[WEBSOCKET_ACCEPT_SIZE]) {
  accept[0] = '\0';
  if (key == nullptr || std::strlen(key) != WEBSOCKET_KEY_LENGTH) return 0;
  for (size_t i = 0; i < WEBSOCKET_KEY_LENGTH - 2; ++i) {
    if (!IsBase64Digit(key[i])) return 0;
  }
  if (key[22] != '=' || key[23] != '=') return 0;
  char joined[WEBSOCKET_KEY_LENGTH + sizeof WEBSOCKET_GUID];
  std::memcpy(joined, key, WEBSOCKET_KEY_LENGTH);
  std::memcpy(joined + WEBSOCKET_KEY_LENGTH, WEBSOCKET_GUID, sizeof WEBSOCKET_GUID);
  uint8_t digest[SHA1_DIGEST_SIZE];
  // The GUID's NUL was copied along but must not be hashed: 24 + 36 = 60 bytes go in.
  Sha1(joined, WEBSOCKET_KEY_LENGTH + sizeof WEBSOCKET_GUID - 1, digest);
  return Base64Encode(digest, sizeof digest, accept, WEBSOCKET_ACCEPT_SIZE) != 0;
}

// Payload lengths up to 125 fit the first length byte; 126 and 127 there
// say that a 16-bit or a 64-bit length follows.
constexpr uint64_t WS_SHORT_LENGTH_MAX = 125;
constexpr uint8_t WS_LENGTH_16 = 126;
constexpr uint8_t WS_LENGTH_64 = 127;
constexpr uint8_t WS_FIN = 0x80;
constexpr uint8_t WS_RESERVED = 0x70;
constexpr uint8_t WS_MASKED = 0x80;

// Returns the header's length: 2, 4 or 10. The frame is always final and unmasked. A payload of
// 300 bytes is written as 126, 1, 44.
size_t EncodeFrameHeader(WebSocketOpcode opcode, uint64_t payloadLength,
                         uint8_t header[WS_HEADER_MAX]) {
  header[0] = static_cast<uint8_t>(WS_FIN | opcode);
  if (payloadLength <= WS_SHORT_LENGTH_MAX) {
    header[1] = static_cast<uint8_t>(payloadLength);
    return 2;
  }
  if (payloadLength <= UINT16_MAX) {
    header[1] = WS_LENGTH_16;
    header[2] = static_cast<uint8_t>(payloadLength >> 8);
    header[3] = static_cast<uint8_t>(payloadLength);
    return 4;
  }
  header[1] = WS_LENGTH_64;
  for (unsigned i = 0; i < 8; ++i)
    header[2 + i] = static_cast<uint8_t>(payloadLength >> (56 - 8 * i));
  return 10;
}

static bool IsKnownOpcode(uint8_t opcode) {
  return opcode == WS_CONTINUATION || opcode == WS_TEXT || opcode == WS_BINARY ||
         opcode == WS_CLOSE || opcode == WS_PING || opcode == WS_PONG;
}

// Tests the high bit of the four-bit opcode, so it relies on unknown opcodes being turned away
// first.
static bool IsControlOpcode(uint8_t opcode) { return (opcode & 0x8) != 0; }

// The payload length and where it ends; false when the bytes end first.
static bool ReadLength(const uint8_t* bytes, size_t available, uint64_t* length, size_t* end) {
  uint8_t first = bytes[1] & 0x7F;
  if (first <= WS_SHORT_LENGTH_MAX) {
    *length = first;
    *end = 2;
    return true;
  }
  size_t size = first == WS_LENGTH_16 ? 2 : 8;
  if (available < 2 + size) return false;
  uint64_t value = 0;
  for (size_t i = 0; i < size; ++i) value = (value << 8) | bytes[2 + i];
  *length = value;
  *end = 2 + size;
  return true;
}

// Needs the header only, not the payload. The fields of frame may be partly filled on other
// results, so use them only after WS_FRAME_READY.
WebSocketParse DecodeFrameHeader(const uint8_t* bytes, size_t available, bool requireMask,
                                 WebSocketFrame* frame) {
  if (available < 2) return WS_FRAME_INCOMPLETE;
  frame->final = (bytes[0] & WS_FIN) != 0;
  frame->opcode = bytes[0] & 0x0F;
  frame->masked = (bytes[1] & WS_MASKED) != 0;
  if ((bytes[0] & WS_RESERVED) != 0 || !IsKnownOpcode(frame->opcode)) return WS_FRAME_INVALID;
  if (requireMask && !frame->masked) return WS_FRAME_INVALID;
  size_t end;
  if (!ReadLength(bytes, available, &frame->payloadLength, &end)) return WS_FRAME_INCOMPLETE;
  // The protocol requires the top bit of a 64-bit length to be 0.
  if (frame->payloadLength >> 63) return WS_FRAME_INVALID;
  // Control frames may not be split and have a small payload limit.
  if (IsControlOpcode(frame->opcode) &&
      (!frame->final || frame->payloadLength > WS_CONTROL_PAYLOAD_MAX)) {
    return WS_FRAME_INVALID;
  }
  if (frame->masked) {
    if (available < end + 4) return WS_FRAME_INCOMPLETE;
    std::memcpy(frame->mask, bytes + end, 4);
    end += 4;
  } else {
    // With a zero mask, UnmaskPayload leaves the payload as it is.
    std::memset(frame->mask, 0, 4);
  }
  frame->headerLength = end;
  return WS_FRAME_READY;
}

// offset is the position of payload[0] within the whole payload, so a payload can be undone in
// pieces: after 6 bytes, the next piece starts with mask[2].
void UnmaskPayload(uint8_t* payload, size_t length, const uint8_t mask[4], uint64_t offset) {
  for (size_t i = 0; i < length; ++i) payload[i] ^= mask[(offset + i) & 3];
}
