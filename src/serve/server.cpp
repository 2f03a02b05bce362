// The development server. Without libmicrohttpd in the build, every
// server fails to open with the reason.
#include "serve/server.h"

#include "support/strings.h"

static constexpr const char* BUILT_WITHOUT =
    "this wox was built without its HTTP server (Debian package libmicrohttpd-dev, then rebuild)";

bool DevServerAvailable() { return false; }

int OpenDevServer(DevServer** server, const char*, uint16_t, uint16_t* bound, char* why,
                  size_t whySize) {
  *server = nullptr;
  *bound = 0;
  StringCopy(why, BUILT_WITHOUT, whySize);
  return 0;
}

void CloseDevServer(DevServer*) {}
void NotifyDevServer(DevServer*, const char* const*, size_t) {}
void SetDevServerErrors(DevServer*, const char*, size_t) {}
