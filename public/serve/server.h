// The development server of -SERVE: serves the built tree over HTTP on
// 127.0.0.1, puts the live-reload script into every page it sends, and tells
// the connected pages over WebSockets when a build changed something. Owns
// its threads, its sockets and the messages waiting for each page.
#pragma once

#include <cstddef>
#include <cstdint>

struct DevServer;  // opaque; owned by the caller through Open/Close

// Whether this wox was built with its HTTP server.
bool DevServerAvailable();

// Serves the directory root (absolute) on 127.0.0.1:port (0: the system
// picks one). 1 and the port bound in *bound; 0 with a one-line reason in
// why (no trailing newline), e.g.
//   "port 8000 is in use (another server? pick another with -SERVE=PORT)"
//   "this wox was built without its HTTP server (Debian package libmicrohttpd-dev, then rebuild)"
int OpenDevServer(DevServer** server, const char* root, uint16_t port, uint16_t* bound, char* why,
                  size_t whySize);
void CloseDevServer(DevServer* server);

// After a build whose outputs are all in place: every connected page is
// told once. names: the changed files, absolute on disk, under root;
// count 0 means "something changed, reload everything". When every name
// ends in .css, the pages swap those stylesheets in place; otherwise every
// page reloads exactly once. Only queues the messages: a slow page never
// holds the caller.
void NotifyDevServer(DevServer* server, const char* const* names, size_t count);

// The build's errors as wox printed them (several lines; empty: the build
// was good). Shown over every connected page, and every page opened later,
// until a call with an empty text takes it away.
void SetDevServerErrors(DevServer* server, const char* text, size_t length);
