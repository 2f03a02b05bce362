// The live-reload script every page the development server sends loads
// from /__wox/livereload.js: it keeps a WebSocket to the server, reloads
// the page or swaps its stylesheets when told, and shows the build's
// errors over the page. Held in the program as a constant.
#pragma once

#include <cstddef>
#include <cstdint>

const char* ReloadScript();
size_t ReloadScriptLength();
// A hash of the script's text, never 0: part of every page's ETag, so that
// a page sent with another script is fetched again.
uint32_t ReloadScriptVersion();
