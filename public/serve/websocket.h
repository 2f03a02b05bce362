// The WebSocket part of the development server: the handshake's accept key
// (SHA-1 and base64 of its own), the header of the frames it sends (final,
// unmasked) and the reading of the frames pages send it (masked). Owns
// nothing: the callers hold the bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SHA1_DIGEST_SIZE = 20;
void Sha1(const void* data, size_t length, uint8_t digest[SHA1_DIGEST_SIZE]);

// The base64 form of the bytes, '=' padded and ended by a zero, in text;
// its length, or 0 when it does not fit in size (nor does anything).
size_t Base64Encode(const void* data, size_t length, char* text, size_t size);

// Sec-WebSocket-Accept: 28 characters and a zero.
constexpr size_t WEBSOCKET_ACCEPT_SIZE = 29;
// The answer to a Sec-WebSocket-Key; 0 when the key is not the base64 form
// of 16 bytes, as every client's is.
int WebSocketAcceptKey(const char* key, char accept[WEBSOCKET_ACCEPT_SIZE]);

enum WebSocketOpcode : uint8_t {
  WS_CONTINUATION = 0x0,
  WS_TEXT = 0x1,
  WS_BINARY = 0x2,
  WS_CLOSE = 0x8,
  WS_PING = 0x9,
  WS_PONG = 0xA,
};

// Control frames (close, ping, pong) carry at most this much.
constexpr size_t WS_CONTROL_PAYLOAD_MAX = 125;
// The longest frame header: two bytes, a 64-bit length and a mask.
constexpr size_t WS_HEADER_MAX = 14;

// The header of a final, unmasked frame, as a server sends them: its
// length (2, 4 or 10 bytes: the shortest form of the payload's length).
size_t EncodeFrameHeader(WebSocketOpcode opcode, uint64_t payloadLength,
                         uint8_t header[WS_HEADER_MAX]);

struct WebSocketFrame {
  uint8_t opcode;
  bool final;
  bool masked;
  uint8_t mask[4];
  size_t headerLength;  // the payload starts here
  uint64_t payloadLength;
};

enum WebSocketParse {
  WS_FRAME_INCOMPLETE = 0,  // more bytes are needed for the header
  WS_FRAME_READY = 1,
  WS_FRAME_INVALID = -1,  // the connection is to be failed
};

// Reads the frame header at the start of the bytes. Invalid: reserved bits
// set, an opcode the protocol does not have, a control frame that is
// fragmented or longer than 125 bytes, a 64-bit length with its top bit
// set, or no mask where one is required (every frame from a client).
WebSocketParse DecodeFrameHeader(const uint8_t* bytes, size_t available, bool requireMask,
                                 WebSocketFrame* frame);
// Undoes a client's mask in place; offset: where in the payload the bytes
// start, for a payload taken in pieces.
void UnmaskPayload(uint8_t* payload, size_t length, const uint8_t mask[4], uint64_t offset = 0);
