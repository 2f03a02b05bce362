// The messages the development server and its pages exchange: those of the
// LiveReload protocol (version 7: hello, reload), so that its browser
// extensions work too, and wox's own two for the error overlay. Built as
// JSON into the caller's buffer, names and texts escaped so that any bytes
// give JSON in valid UTF-8 (a WebSocket text must be). Owns nothing.
#pragma once

#include <cstddef>

constexpr char LIVERELOAD_PROTOCOL[] = "http://livereload.com/protocols/official-7";

// The server's answer to a page's hello, and the end of the overlay.
constexpr char HELLO_ANSWER[] =
    "{\"command\":\"hello\",\"protocols\":[\"http://livereload.com/protocols/official-7\"],"
    "\"serverName\":\"wox\"}";
constexpr char CLEAR_ERRORS_MESSAGE[] = "{\"command\":\"wox-clear\"}";

// The room a message with a value of that many bytes needs at most (an
// escape is at most six characters a byte).
size_t ReloadMessageSize(size_t pathLength);
size_t ErrorsMessageSize(size_t textLength);

// {"command":"reload","path":PATH,"liveCSS":true}: its length.
size_t BuildReloadMessage(const char* path, size_t length, char* message);
// {"command":"wox-errors","text":TEXT}: its length.
size_t BuildErrorsMessage(const char* text, size_t length, char* message);

// The path a reload names for a changed file: its name below the root with
// a leading '/' (the name itself when it is not below the root), into path
// of at least the name's length and 2; its length.
size_t ReloadPathOf(const char* root, const char* name, char* path);

enum PageCommand {
  PAGE_HELLO,              // hello, with version 7 among its protocols
  PAGE_HELLO_UNSUPPORTED,  // hello, without it
  PAGE_OTHER,              // anything else (info, url...): nothing to answer
};
// What a page's message asks: its "command" member read from the text.
PageCommand ReadPageCommand(const char* text, size_t length);
