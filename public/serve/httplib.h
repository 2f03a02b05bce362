// libmicrohttpd, loaded when a server starts rather than when wox does: a
// wox that serves nothing (a page built by make, one of thousands) then
// loads none of it, nor the TLS libraries behind it. Owns the library's
// handle and the table of the functions the server calls.
#pragma once

#include <cstddef>

#if WOX_HTTP_SERVER
#include <microhttpd.h>

struct HttpLibrary {
  decltype(&MHD_start_daemon) startDaemon;
  decltype(&MHD_stop_daemon) stopDaemon;
  decltype(&MHD_queue_response) queueResponse;
  decltype(&MHD_create_response_from_buffer) responseFromBuffer;
  decltype(&MHD_create_response_from_callback) responseFromCallback;
  decltype(&MHD_create_response_from_fd64) responseFromDescriptor;
  decltype(&MHD_create_response_for_upgrade) responseForUpgrade;
  decltype(&MHD_add_response_header) addResponseHeader;
  decltype(&MHD_destroy_response) destroyResponse;
  decltype(&MHD_lookup_connection_value) lookupConnectionValue;
  decltype(&MHD_upgrade_action) upgradeAction;
};

// The library, loaded at the first call and kept for the process; none
// with a one-line reason in why when it cannot be had.
const HttpLibrary* LoadHttpLibrary(char* why, size_t whySize);
#endif
