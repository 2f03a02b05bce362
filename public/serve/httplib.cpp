// The library is found by the name it has at run time (its soname), as
// the build found its headers; every function is looked up once.
#include "serve/httplib.h"

#if WOX_HTTP_SERVER
#include <dlfcn.h>

#include <cstdio>

// Fills one process-wide table of libmicrohttpd functions through dlopen and dlsym.
// LoadHttpLibrary tries the library names in turn and has FindAll look up each entry; only a
// complete table sets the loaded flag, after which calls return it at once. A failed attempt
// leaves the flag unset, so a later call tries again.
static constexpr const char* LIBRARY_NAMES[] = {"libmicrohttpd.so.12", "libmicrohttpd.so"};

static HttpLibrary library;
static bool loaded;

template <typename Function>
static bool Find(void* handle, const char* name, Function* function) {
  *function = reinterpret_cast<Function>(dlsym(handle, name));
  return *function != nullptr;
}

static bool FindAll(void* handle) {
  // Stops at the first name not found, so the dlerror text the caller prints is about that one.
  return Find(handle, "MHD_start_daemon", &library.startDaemon) &&
         Find(handle, "MHD_stop_daemon", &library.stopDaemon) &&
         Find(handle, "MHD_queue_response", &library.queueResponse) &&
         Find(handle, "MHD_create_response_from_buffer", &library.responseFromBuffer) &&
         Find(handle, "MHD_create_response_from_callback", &library.responseFromCallback) &&
         Find(handle, "MHD_create_response_from_fd64", &library.responseFromDescriptor) &&
         Find(handle, "MHD_create_response_for_upgrade", &library.responseForUpgrade) &&
         Find(handle, "MHD_add_response_header", &library.addResponseHeader) &&
         Find(handle, "MHD_destroy_response", &library.destroyResponse) &&
         Find(handle, "MHD_lookup_connection_value", &library.lookupConnectionValue) &&
         Find(handle, "MHD_upgrade_action", &library.upgradeAction);
}

const HttpLibrary* LoadHttpLibrary(char* why, size_t whySize) {
  if (loaded) return &library;
  void* handle = nullptr;
  for (const char* name : LIBRARY_NAMES) {
    // RTLD_NOW resolves the library's own symbols here, so an unusable library fails at this call
    // and not during a request.
    handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (handle != nullptr) break;
  }
  if (handle == nullptr) {
    std::snprintf(why, whySize,
                  "libmicrohttpd cannot be loaded (Debian package libmicrohttpd12): %s", dlerror());
    return nullptr;
  }
  if (!FindAll(handle)) {
    std::snprintf(why, whySize, "libmicrohttpd lacks a function the server needs: %s", dlerror());
    // Comes after the message is written, since dlclose may replace the text dlerror returns.
    dlclose(handle);
    return nullptr;
  }
  loaded = true;
  return &library;
}
#endif
