// The development server. libmicrohttpd answers HTTP in a thread of its
// own; the WebSockets it hands over after the upgrade are kept by a second
// thread, the live loop, which polls them all and writes what is queued
// for each without ever blocking. The program's calls (notify, errors)
// only queue messages under the server's lock and wake that loop.
// Without libmicrohttpd in the build, every server fails to open with the
// reason (at the end of this file).
#include "serve/server.h"

#include <cstring>

#include "support/strings.h"

#if WOX_HTTP_SERVER

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "platform/host.h"
#include "serve/content.h"
#include "serve/httplib.h"
#include "serve/livemessage.h"
#include "serve/reloadscript.h"
#include "serve/treepath.h"
#include "serve/websocket.h"

// libmicrohttpd's functions, loaded by the first server opened.
static const HttpLibrary* http;

// One message for the pages, framed once and shared by every page it is
// queued for; freed when the last of them has sent it.
struct LiveMessage {
  uint32_t references;
  size_t length;
  uint8_t* bytes;  // the frame, right after the record
};

// A page waits for at most this many messages; one that falls further
// behind is dropped (it connects again and reloads).
constexpr size_t PAGE_QUEUE = 32;
// A page's frames and messages are small (hello, info); longer ones end
// its connection.
constexpr size_t PAGE_INPUT = 4096;

// One page's WebSocket.
struct LivePage {
  LivePage* next;
  LivePage* prev;
  int socket;
  MHD_UpgradeResponseHandle* upgrade;
  bool greeted;       // its hello was answered
  bool missedBatch;   // a batch was announced before its hello
  bool closing;       // a close frame is queued: nothing more is read or queued
  bool shut;          // it is sent and the socket shut for writing
  bool gone;          // to be closed at once
  bool gathering;     // a fragmented message is being gathered
  bool gatheredText;  // it is a text (else binary, read and dropped)
  LiveMessage* queue[PAGE_QUEUE];
  size_t queueFirst;
  size_t queueCount;
  size_t sentOfFirst;  // bytes of the first message already sent
  size_t drained;      // bytes read and dropped while closing
  uint8_t input[PAGE_INPUT];
  size_t inputUsed;
  uint8_t message[PAGE_INPUT];
  size_t messageUsed;
};

constexpr size_t HOST_FORM_SIZE = 32;
constexpr size_t HOST_FORMS = 3;
constexpr size_t ORIGIN_FORMS = 2;

struct DevServer {
  MHD_Daemon* daemon;
  int root;                                    // the tree, open
  char resolved[PATH_MAX];                     // its name, every symlink resolved
  char rootName[TREE_NAME_SIZE];               // its name as given, as changed files are named
  char hosts[HOST_FORMS][HOST_FORM_SIZE];      // the Host values answered
  char origins[ORIGIN_FORMS][HOST_FORM_SIZE];  // the Origin values let upgrade
  uint16_t port;
  int wake;  // an eventfd the live loop polls: written when there is news
  pthread_t loop;
  bool loopRunning;
  pthread_mutex_t lock;  // the pages, their queues and the fields below
  LivePage* pages;
  size_t pageCount;
  LiveMessage* errors;  // the overlay's message while the build has errors
  LiveMessage* hello;   // the answer to every page's hello
  uintptr_t batches;    // batches announced so far
  bool stopping;
  // The live loop's own: what it polls, one page for each entry after the first.
  pollfd* polls;
  LivePage** polled;
  size_t pollCapacity;
};

// ---- Messages ---------------------------------------------------------

static LiveMessage* NewFrame(WebSocketOpcode opcode, const void* payload, size_t length) {
  uint8_t header[WS_HEADER_MAX];
  size_t headerLength = EncodeFrameHeader(opcode, length, header);
  auto* message =
      static_cast<LiveMessage*>(HostHeapAlloc(sizeof(LiveMessage) + headerLength + length));
  if (message == nullptr) return nullptr;
  message->references = 1;
  message->length = headerLength + length;
  message->bytes = reinterpret_cast<uint8_t*>(message + 1);
  std::memcpy(message->bytes, header, headerLength);
  if (length > 0) std::memcpy(message->bytes + headerLength, payload, length);
  return message;
}

static LiveMessage* NewText(const char* text, size_t length) {
  return NewFrame(WS_TEXT, text, length);
}

// Called with the lock held (or before any thread runs).
static void Release(LiveMessage* message) {
  if (message != nullptr && --message->references == 0) HostHeapFree(message);
}

// A reload naming that path.
static LiveMessage* NewReload(const char* path, size_t length) {
  size_t size = ReloadMessageSize(length);
  auto* json = static_cast<char*>(HostHeapAlloc(size));
  if (json == nullptr) return nullptr;
  LiveMessage* message = NewText(json, BuildReloadMessage(path, length, json));
  HostHeapFree(json);
  return message;
}

// ---- Pages ------------------------------------------------------------

static void Wake(DevServer* server) {
  uint64_t one = 1;
  ssize_t written = write(server->wake, &one, sizeof one);
  (void)written;  // a full counter has woken the loop already
}

// Queues the message for the page. A page that is not keeping up is
// dropped rather than made to hold anything.
static void Enqueue(LivePage* page, LiveMessage* message) {
  if (page->closing || page->gone || message == nullptr) return;
  if (page->queueCount == PAGE_QUEUE) {
    page->gone = true;
    return;
  }
  page->queue[(page->queueFirst + page->queueCount) % PAGE_QUEUE] = message;
  ++page->queueCount;
  ++message->references;
}

static void CloseWith(LivePage* page, uint16_t code) {
  if (page->closing) return;
  uint8_t payload[2] = {static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code)};
  LiveMessage* frame = NewFrame(WS_CLOSE, payload, sizeof payload);
  if (frame == nullptr) {
    page->gone = true;
    return;
  }
  Enqueue(page, frame);
  Release(frame);
  page->closing = true;
}

// The close codes used: going away, a protocol error, a message too long.
constexpr uint16_t CLOSE_GOING_AWAY = 1001;
constexpr uint16_t CLOSE_PROTOCOL_ERROR = 1002;
constexpr uint16_t CLOSE_TOO_BIG = 1009;

// Every greeted page gets the message; one that has not said hello yet
// learns at its hello that it missed a batch. A batch whose message could
// not be made (no memory) drops the pages instead: they connect again and
// reload then.
static void Broadcast(DevServer* server, LiveMessage* message, bool isBatch) {
  for (LivePage* page = server->pages; page != nullptr; page = page->next) {
    if (!page->greeted) {
      page->missedBatch = page->missedBatch || isBatch;
    } else if (message != nullptr) {
      Enqueue(page, message);
    } else if (isBatch) {
      page->gone = true;
    }
  }
}

static void Greet(DevServer* server, LivePage* page) {
  if (page->greeted) return;
  page->greeted = true;
  Enqueue(page, server->hello);
  Enqueue(page, server->errors);
  if (page->missedBatch) {
    LiveMessage* reload = NewReload("/", 1);
    Enqueue(page, reload);
    Release(reload);
  }
}

static void HandleText(DevServer* server, LivePage* page, const uint8_t* text, size_t length) {
  switch (ReadPageCommand(reinterpret_cast<const char*>(text), length)) {
    case PAGE_HELLO:
      Greet(server, page);
      break;
    case PAGE_HELLO_UNSUPPORTED:
      CloseWith(page, CLOSE_PROTOCOL_ERROR);
      break;
    case PAGE_OTHER:
      break;
  }
}

// A data frame or a continuation: whole messages are handled, fragments
// gathered first.
static void HandleData(DevServer* server, LivePage* page, const WebSocketFrame& frame,
                       const uint8_t* payload) {
  bool continuation = frame.opcode == WS_CONTINUATION;
  if (continuation != page->gathering) {
    CloseWith(page, CLOSE_PROTOCOL_ERROR);
    return;
  }
  if (!continuation) {
    page->messageUsed = 0;
    page->gatheredText = frame.opcode == WS_TEXT;
  }
  auto length = static_cast<size_t>(frame.payloadLength);
  if (length > PAGE_INPUT - page->messageUsed) {
    CloseWith(page, CLOSE_TOO_BIG);
    return;
  }
  std::memcpy(page->message + page->messageUsed, payload, length);
  page->messageUsed += length;
  page->gathering = !frame.final;
  if (frame.final && page->gatheredText) {
    HandleText(server, page, page->message, page->messageUsed);
  }
}

static void HandleFrame(DevServer* server, LivePage* page, const WebSocketFrame& frame,
                        const uint8_t* payload) {
  auto length = static_cast<size_t>(frame.payloadLength);
  switch (frame.opcode) {
    case WS_PING: {
      LiveMessage* pong = NewFrame(WS_PONG, payload, length);
      Enqueue(page, pong);
      Release(pong);
      break;
    }
    case WS_PONG:
      break;
    case WS_CLOSE: {
      // The answer carries the page's code back (none when it sent none).
      uint16_t code = length >= 2 ? static_cast<uint16_t>(payload[0] << 8 | payload[1]) : 0;
      if (code == 0) {
        LiveMessage* close = NewFrame(WS_CLOSE, nullptr, 0);
        Enqueue(page, close);
        Release(close);
        page->closing = true;
      } else {
        CloseWith(page, code);
      }
      break;
    }
    default:
      HandleData(server, page, frame, payload);
      break;
  }
}

// Takes every whole frame from the page's input.
static void ReadFrames(DevServer* server, LivePage* page) {
  while (!page->closing && !page->gone) {
    WebSocketFrame frame;
    WebSocketParse parse = DecodeFrameHeader(page->input, page->inputUsed, true, &frame);
    if (parse == WS_FRAME_INCOMPLETE) return;
    if (parse == WS_FRAME_INVALID) {
      CloseWith(page, CLOSE_PROTOCOL_ERROR);
      return;
    }
    if (frame.payloadLength > PAGE_INPUT - frame.headerLength) {
      CloseWith(page, CLOSE_TOO_BIG);
      return;
    }
    size_t whole = frame.headerLength + static_cast<size_t>(frame.payloadLength);
    if (page->inputUsed < whole) return;
    uint8_t* payload = page->input + frame.headerLength;
    UnmaskPayload(payload, static_cast<size_t>(frame.payloadLength), frame.mask);
    HandleFrame(server, page, frame, payload);
    std::memmove(page->input, page->input + whole, page->inputUsed - whole);
    page->inputUsed -= whole;
  }
}

// A page that is closing may still be sending: what it sends is read and
// dropped until it closes its side too, so that the close frame reaches it
// rather than a reset for bytes never read. A page that keeps sending is
// cut off after this much.
constexpr size_t DRAIN_MAX = 65536;

static void Drain(LivePage* page) {
  uint8_t dropped[PAGE_INPUT];
  for (;;) {
    ssize_t n = recv(page->socket, dropped, sizeof dropped, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    page->drained += n > 0 ? static_cast<size_t>(n) : 0;
    if (n <= 0 || page->drained > DRAIN_MAX) {
      page->gone = true;
      return;
    }
  }
}

static void ReceiveFrom(DevServer* server, LivePage* page) {
  if (page->closing) {
    Drain(page);
    return;
  }
  for (;;) {
    if (page->inputUsed == PAGE_INPUT) {
      CloseWith(page, CLOSE_TOO_BIG);
      return;
    }
    ssize_t n = recv(page->socket, page->input + page->inputUsed, PAGE_INPUT - page->inputUsed,
                     MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      page->gone = true;
      return;
    }
    page->inputUsed += static_cast<size_t>(n);
    ReadFrames(server, page);
    if (page->closing || page->gone) return;
  }
}

// Sends what is queued, as far as the socket takes it now.
static void SendTo(LivePage* page) {
  while (page->queueCount > 0 && !page->gone) {
    LiveMessage* message = page->queue[page->queueFirst];
    ssize_t n = send(page->socket, message->bytes + page->sentOfFirst,
                     message->length - page->sentOfFirst, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0) {
      page->gone = true;
      return;
    }
    page->sentOfFirst += static_cast<size_t>(n);
    if (page->sentOfFirst < message->length) continue;
    Release(message);
    page->queueFirst = (page->queueFirst + 1) % PAGE_QUEUE;
    --page->queueCount;
    page->sentOfFirst = 0;
  }
  if (page->closing && page->queueCount == 0 && !page->shut) {
    page->shut = true;
    if (shutdown(page->socket, SHUT_WR) != 0) page->gone = true;
  }
}

static void ServePage(DevServer* server, LivePage* page, short events) {
  if ((events & (POLLERR | POLLNVAL)) != 0) page->gone = true;
  if (!page->gone && (events & (POLLIN | POLLHUP)) != 0) ReceiveFrom(server, page);
  if (!page->gone) SendTo(page);
}

static void FreePage(LivePage* page) {
  while (page->queueCount > 0) {
    Release(page->queue[page->queueFirst]);
    page->queueFirst = (page->queueFirst + 1) % PAGE_QUEUE;
    --page->queueCount;
  }
  HostHeapFree(page);
}

static void Unlink(DevServer* server, LivePage* page) {
  if (page->prev != nullptr) {
    page->prev->next = page->next;
  } else {
    server->pages = page->next;
  }
  if (page->next != nullptr) page->next->prev = page->prev;
  page->next = page->prev = nullptr;
  --server->pageCount;
}

// The pages that are gone, taken out of the list (under the lock) into
// one of their own.
static LivePage* TakeGonePages(DevServer* server) {
  LivePage* taken = nullptr;
  LivePage* page = server->pages;
  while (page != nullptr) {
    LivePage* next = page->next;
    if (page->gone) {
      Unlink(server, page);
      page->next = taken;
      taken = page;
    }
    page = next;
  }
  return taken;
}

// Hands the sockets back to libmicrohttpd, which closes them; outside the
// lock, as libmicrohttpd takes locks of its own there.
static void ClosePages(DevServer* server, LivePage* pages) {
  while (pages != nullptr) {
    LivePage* next = pages->next;
    http->upgradeAction(pages->upgrade, MHD_UPGRADE_ACTION_CLOSE);
    pthread_mutex_lock(&server->lock);
    FreePage(pages);
    pthread_mutex_unlock(&server->lock);
    pages = next;
  }
}

// ---- The live loop ----------------------------------------------------

// The poll list starts with room for this many pages and doubles as needed.
constexpr size_t FIRST_POLL_CAPACITY = 64;

static bool GrowPolls(DevServer* server, size_t capacity) {
  auto* polls = static_cast<pollfd*>(HostHeapResize(server->polls, capacity * sizeof(pollfd)));
  if (polls != nullptr) server->polls = polls;
  auto* polled =
      static_cast<LivePage**>(HostHeapResize(server->polled, capacity * sizeof(LivePage*)));
  if (polled != nullptr) server->polled = polled;
  if (polls == nullptr || polled == nullptr) return false;
  server->pollCapacity = capacity;
  return true;
}

// Fills the poll list: the wake-up first, then every page (as many as it
// holds, when it could not grow). Under the lock.
static size_t GatherPolls(DevServer* server) {
  size_t needed = server->pageCount + 1;
  if (needed > server->pollCapacity) {
    GrowPolls(server, server->pollCapacity * 2 > needed ? server->pollCapacity * 2 : needed);
  }
  server->polls[0] = {server->wake, POLLIN, 0};
  size_t count = 1;
  for (LivePage* page = server->pages; page != nullptr && count < server->pollCapacity;
       page = page->next) {
    short events = POLLIN;
    if (page->queueCount > 0) events |= POLLOUT;
    server->polls[count] = {page->socket, events, 0};
    server->polled[count] = page;
    ++count;
  }
  return count;
}

static void DrainWake(DevServer* server) {
  uint64_t count;
  ssize_t n = read(server->wake, &count, sizeof count);
  (void)n;  // nothing to read: the loop woke for a page
}

// Pages are added by libmicrohttpd's thread while the loop polls, and only
// the loop takes them away: every page polled is still there after.
static void* RunLiveLoop(void* data) {
  auto* server = static_cast<DevServer*>(data);
  pthread_mutex_lock(&server->lock);
  while (!server->stopping) {
    size_t count = GatherPolls(server);
    pthread_mutex_unlock(&server->lock);
    int ready = poll(server->polls, count, -1);
    pthread_mutex_lock(&server->lock);
    if (ready <= 0) continue;
    if (server->polls[0].revents != 0) DrainWake(server);
    // Pages whose queue filled while the loop polled are served too.
    for (size_t i = 1; i < count; ++i) {
      LivePage* page = server->polled[i];
      short events = server->polls[i].revents;
      if (events != 0 || page->queueCount > 0) ServePage(server, page, events);
    }
    LivePage* gone = TakeGonePages(server);
    if (gone != nullptr) {
      pthread_mutex_unlock(&server->lock);
      ClosePages(server, gone);
      pthread_mutex_lock(&server->lock);
    }
  }
  pthread_mutex_unlock(&server->lock);
  return nullptr;
}

// ---- The upgrade to a WebSocket ---------------------------------------

// The request's state holds the count of batches announced when the 101
// was queued, plus one: a page whose batch came between that and now (its
// answer may reach it before this runs) has missed it.
static void* UpgradeState(DevServer* server) {
  pthread_mutex_lock(&server->lock);
  uintptr_t batches = server->batches;
  pthread_mutex_unlock(&server->lock);
  return reinterpret_cast<void*>(batches + 1);
}

static void OnUpgraded(void* data, MHD_Connection*, void* state, const char* extra,
                       size_t extraLength, MHD_socket socket, MHD_UpgradeResponseHandle* upgrade) {
  auto* server = static_cast<DevServer*>(data);
  auto* page = static_cast<LivePage*>(HostHeapAlloc(sizeof(LivePage)));
  if (page == nullptr || extraLength > PAGE_INPUT) {
    HostHeapFree(page);
    http->upgradeAction(upgrade, MHD_UPGRADE_ACTION_CLOSE);
    return;
  }
  std::memset(page, 0, sizeof *page);
  page->socket = socket;
  page->upgrade = upgrade;
  if (extraLength > 0) std::memcpy(page->input, extra, extraLength);
  page->inputUsed = extraLength;
  int flags = fcntl(socket, F_GETFL);
  if (flags >= 0) fcntl(socket, F_SETFL, flags | O_NONBLOCK);
  pthread_mutex_lock(&server->lock);
  bool stopping = server->stopping;
  if (!stopping) {
    page->missedBatch = reinterpret_cast<uintptr_t>(state) - 1 != server->batches;
    page->next = server->pages;
    if (server->pages != nullptr) server->pages->prev = page;
    server->pages = page;
    ++server->pageCount;
    // A hello sent with the upgrade came in with it: no poll will say so.
    ReadFrames(server, page);
  }
  pthread_mutex_unlock(&server->lock);
  if (stopping) {
    HostHeapFree(page);
    http->upgradeAction(upgrade, MHD_UPGRADE_ACTION_CLOSE);
    return;
  }
  Wake(server);
}

// ---- HTTP answers -----------------------------------------------------

static void AddCommonHeaders(MHD_Response* response) {
  http->addResponseHeader(response, "X-Content-Type-Options", "nosniff");
}

static MHD_Result Queue(MHD_Connection* connection, unsigned status, MHD_Response* response) {
  if (response == nullptr) return MHD_NO;
  AddCommonHeaders(response);
  MHD_Result result = http->queueResponse(connection, status, response);
  http->destroyResponse(response);
  return result;
}

struct StatusText {
  unsigned status;
  const char* body;
};

static constexpr StatusText STATUS_TEXTS[] = {
    {MHD_HTTP_BAD_REQUEST, "400 Bad Request\n"},
    {MHD_HTTP_FORBIDDEN, "403 Forbidden\n"},
    {MHD_HTTP_NOT_FOUND, "404 Not Found\n"},
    {MHD_HTTP_METHOD_NOT_ALLOWED, "405 Method Not Allowed\n"},
    {MHD_HTTP_UPGRADE_REQUIRED, "426 Upgrade Required\n"},
    {MHD_HTTP_SERVICE_UNAVAILABLE, "503 Service Unavailable\n"},
};

// A short plain-text answer for a status that has no file.
static MHD_Result AnswerStatus(MHD_Connection* connection, unsigned status) {
  const char* body = "";
  for (const StatusText& entry : STATUS_TEXTS) {
    if (entry.status == status) body = entry.body;
  }
  MHD_Response* response =
      http->responseFromBuffer(std::strlen(body), const_cast<char*>(body), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  http->addResponseHeader(response, "Content-Type", "text/plain");
  if (status == MHD_HTTP_METHOD_NOT_ALLOWED) {
    http->addResponseHeader(response, "Allow", "GET, HEAD");
  }
  if (status == MHD_HTTP_UPGRADE_REQUIRED) {
    http->addResponseHeader(response, "Sec-WebSocket-Version", "13");
  }
  return Queue(connection, status, response);
}

static const char* Header(MHD_Connection* connection, const char* name) {
  return http->lookupConnectionValue(connection, MHD_HEADER_KIND, name);
}

static bool IsOneOf(const char* value, const char (*forms)[HOST_FORM_SIZE], size_t count) {
  if (value == nullptr) return false;
  for (size_t i = 0; i < count; ++i) {
    if (NamesEqual(value, forms[i])) return true;
  }
  return false;
}

// Whether the comma-separated list holds the token (any case).
static bool HasToken(const char* list, const char* token) {
  if (list == nullptr) return false;
  size_t length = std::strlen(token);
  const char* p = list;
  while (*p != '\0') {
    while (*p == ' ' || *p == '\t' || *p == ',') ++p;
    const char* start = p;
    while (*p != '\0' && *p != ',') ++p;
    const char* end = p;
    while (end > start && (end[-1] == ' ' || end[-1] == '\t')) --end;
    if (static_cast<size_t>(end - start) == length && NamesEqualN(start, token, length)) {
      return true;
    }
  }
  return false;
}

// The WebSocket at /livereload: the handshake checked (and the Origin, on
// top of the Host every request is checked for), then the 101 answer.
static MHD_Result AnswerUpgrade(DevServer* server, MHD_Connection* connection, const char* method,
                                const char* version, void** state) {
  const char* origin = Header(connection, "Origin");
  if (origin != nullptr && !IsOneOf(origin, server->origins, ORIGIN_FORMS)) {
    return AnswerStatus(connection, MHD_HTTP_FORBIDDEN);
  }
  if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 ||
      std::strcmp(version, MHD_HTTP_VERSION_1_1) != 0 ||
      !HasToken(Header(connection, "Upgrade"), "websocket") ||
      !HasToken(Header(connection, "Connection"), "upgrade")) {
    return AnswerStatus(connection, MHD_HTTP_UPGRADE_REQUIRED);
  }
  const char* wsVersion = Header(connection, "Sec-WebSocket-Version");
  if (wsVersion == nullptr || std::strcmp(wsVersion, "13") != 0) {
    return AnswerStatus(connection, MHD_HTTP_UPGRADE_REQUIRED);
  }
  char accept[WEBSOCKET_ACCEPT_SIZE];
  if (!WebSocketAcceptKey(Header(connection, "Sec-WebSocket-Key"), accept)) {
    return AnswerStatus(connection, MHD_HTTP_BAD_REQUEST);
  }
  MHD_Response* response = http->responseForUpgrade(OnUpgraded, server);
  *state = UpgradeState(server);
  if (response == nullptr) return MHD_NO;
  // libmicrohttpd writes "Connection: Upgrade" itself.
  http->addResponseHeader(response, "Upgrade", "websocket");
  http->addResponseHeader(response, "Sec-WebSocket-Accept", accept);
  return Queue(connection, MHD_HTTP_SWITCHING_PROTOCOLS, response);
}

// ---- Files of the tree ------------------------------------------------

// A page on its way out: the file's bytes up to the script's place, the
// script's tag, the rest.
struct PageStream {
  int fd;
  uint64_t size;
  uint64_t place;
};

constexpr size_t STREAM_BLOCK = 32768;

static ssize_t ReadFileAt(int fd, char* buffer, size_t count, uint64_t offset) {
  for (;;) {
    ssize_t n = pread(fd, buffer, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    // A file that shrank since it was opened ends the answer short: the
    // connection is closed rather than a wrong length sent.
    return n > 0 ? n : MHD_CONTENT_READER_END_WITH_ERROR;
  }
}

static ssize_t ReadPageStream(void* data, uint64_t position, char* buffer, size_t max) {
  auto* stream = static_cast<PageStream*>(data);
  if (position < stream->place) {
    uint64_t left = stream->place - position;
    return ReadFileAt(stream->fd, buffer, left < max ? static_cast<size_t>(left) : max, position);
  }
  uint64_t inTag = position - stream->place;
  if (inTag < RELOAD_SCRIPT_TAG_LENGTH) {
    size_t count = RELOAD_SCRIPT_TAG_LENGTH - static_cast<size_t>(inTag);
    if (count > max) count = max;
    std::memcpy(buffer, RELOAD_SCRIPT_TAG + inTag, count);
    return static_cast<ssize_t>(count);
  }
  uint64_t offset = position - RELOAD_SCRIPT_TAG_LENGTH;
  if (offset >= stream->size) return MHD_CONTENT_READER_END_OF_STREAM;
  uint64_t left = stream->size - offset;
  return ReadFileAt(stream->fd, buffer, left < max ? static_cast<size_t>(left) : max, offset);
}

static void FreePageStream(void* data) {
  auto* stream = static_cast<PageStream*>(data);
  close(stream->fd);
  HostHeapFree(stream);
}

// The answer's body: a page with the script put in, any other file as it
// is, both read from the descriptor as they go out (which they then own).
static MHD_Response* FileBody(int fd, uint64_t size, bool isPage) {
  if (!isPage) return http->responseFromDescriptor(size, fd);
  uint64_t place;
  auto* stream = static_cast<PageStream*>(HostHeapAlloc(sizeof(PageStream)));
  if (stream == nullptr || !FindScriptPlace(fd, size, &place)) {
    HostHeapFree(stream);
    close(fd);
    return nullptr;
  }
  *stream = {fd, size, place};
  MHD_Response* response = http->responseFromCallback(size + RELOAD_SCRIPT_TAG_LENGTH, STREAM_BLOCK,
                                                      ReadPageStream, stream, FreePageStream);
  if (response == nullptr) FreePageStream(stream);
  return response;
}

static int64_t ModifiedNanoseconds(const struct stat& info) {
  return static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
}

// Whether the request's validators say the copy it has is this one. An
// If-None-Match decides alone when there is one, as HTTP asks.
static bool IsNotModified(MHD_Connection* connection, const char* etag, int64_t modified) {
  const char* ifNoneMatch = Header(connection, "If-None-Match");
  if (ifNoneMatch != nullptr) return EtagMatches(ifNoneMatch, etag);
  int64_t since;
  return ParseHttpDate(Header(connection, "If-Modified-Since"), &since) && modified <= since;
}

static void AddValidators(MHD_Response* response, const char* etag, int64_t modified) {
  char date[HTTP_DATE_SIZE];
  FormatHttpDate(modified, date);
  http->addResponseHeader(response, "Cache-Control", "no-cache");
  http->addResponseHeader(response, "ETag", etag);
  http->addResponseHeader(response, "Last-Modified", date);
}

// A regular file of the tree, open; its name gives its type.
static MHD_Result AnswerFile(MHD_Connection* connection, int fd, const struct stat& info,
                             const char* name) {
  bool isPage = IsPageName(name);
  char etag[ETAG_SIZE];
  MakeEtag(info.st_dev, info.st_ino, static_cast<uint64_t>(info.st_size), ModifiedNanoseconds(info),
           isPage ? ReloadScriptVersion() : 0, etag);
  int64_t modified = info.st_mtim.tv_sec;
  if (IsNotModified(connection, etag, modified)) {
    close(fd);
    MHD_Response* response = http->responseFromBuffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    AddValidators(response, etag, modified);
    return Queue(connection, MHD_HTTP_NOT_MODIFIED, response);
  }
  MHD_Response* response = FileBody(fd, static_cast<uint64_t>(info.st_size), isPage);
  if (response == nullptr) return AnswerStatus(connection, MHD_HTTP_SERVICE_UNAVAILABLE);
  http->addResponseHeader(response, "Content-Type", ContentTypeOf(name));
  AddValidators(response, etag, modified);
  return Queue(connection, MHD_HTTP_OK, response);
}

// The status for a name that would not open: out of descriptors or memory
// is the server's trouble (503); anything else, outside the tree included,
// is a file that is not there.
static unsigned StatusOfOpenError(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM ? MHD_HTTP_SERVICE_UNAVAILABLE
                                                               : MHD_HTTP_NOT_FOUND;
}

// Bytes kept as they are in a path sent back; every other one is escaped.
static bool IsPathByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::strchr("-._~!$&'()*+,;=:@/", c) != nullptr;
}

// The answer to a directory named without its final slash: 301 to
// "/NAME/", built from the checked name (never from the request as sent,
// which could make a "//host" address of it).
static MHD_Result AnswerDirectoryRedirect(MHD_Connection* connection, const char* name) {
  static constexpr char HEX[] = "0123456789ABCDEF";
  char location[3 * TREE_NAME_SIZE + 3];
  size_t out = 0;
  location[out++] = '/';
  for (const char* p = name; *p != '\0'; ++p) {
    auto c = static_cast<unsigned char>(*p);
    if (IsPathByte(c)) {
      location[out++] = static_cast<char>(c);
    } else {
      location[out++] = '%';
      location[out++] = HEX[c >> 4];
      location[out++] = HEX[c & 15];
    }
  }
  location[out++] = '/';
  location[out] = '\0';
  MHD_Response* response = http->responseFromBuffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  http->addResponseHeader(response, "Location", location);
  return Queue(connection, MHD_HTTP_MOVED_PERMANENTLY, response);
}

static constexpr const char* INDEX_NAMES[] = {"index.htm", "index.html"};

// The index page of a directory of the tree: its descriptor and its name
// into name (of TREE_NAME_SIZE), or -1.
static int OpenIndex(DevServer* server, char* name, struct stat* info) {
  size_t length = std::strlen(name);
  for (const char* index : INDEX_NAMES) {
    if (length + 1 + std::strlen(index) >= TREE_NAME_SIZE) return -1;
    char* end = name + length;
    if (length > 0) *end++ = '/';
    std::strcpy(end, index);
    int fd = OpenInTree(server->root, server->resolved, name, O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 && fstat(fd, info) == 0 && S_ISREG(info->st_mode)) return fd;
    if (fd >= 0) close(fd);
  }
  name[length] = '\0';
  return -1;
}

static MHD_Result AnswerFromTree(DevServer* server, MHD_Connection* connection, const char* url) {
  TreePath path;
  switch (CheckTreePath(url, &path)) {
    case TREE_PATH_MALFORMED:
      return AnswerStatus(connection, MHD_HTTP_BAD_REQUEST);
    case TREE_PATH_REFUSED:
      return AnswerStatus(connection, MHD_HTTP_NOT_FOUND);
    case TREE_PATH_OK:
      break;
  }
  int fd = OpenInTree(server->root, server->resolved, path.name, O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return AnswerStatus(connection, StatusOfOpenError(errno));
  struct stat info;
  if (fstat(fd, &info) != 0) {
    close(fd);
    return AnswerStatus(connection, MHD_HTTP_NOT_FOUND);
  }
  if (S_ISDIR(info.st_mode)) {
    close(fd);
    if (!path.directory && path.name[0] != '\0') {
      return AnswerDirectoryRedirect(connection, path.name);
    }
    fd = OpenIndex(server, path.name, &info);
    if (fd < 0) return AnswerStatus(connection, MHD_HTTP_NOT_FOUND);
  } else if (!S_ISREG(info.st_mode) || path.directory) {
    // A pipe or a device is nothing to send; a file named as a directory
    // is not there.
    close(fd);
    return AnswerStatus(connection, MHD_HTTP_NOT_FOUND);
  }
  return AnswerFile(connection, fd, info, path.name);
}

static MHD_Result AnswerScript(MHD_Connection* connection) {
  char etag[ETAG_SIZE];
  std::snprintf(etag, sizeof etag, "\"script-%x\"", static_cast<unsigned>(ReloadScriptVersion()));
  if (EtagMatches(Header(connection, "If-None-Match"), etag)) {
    MHD_Response* response = http->responseFromBuffer(0, nullptr, MHD_RESPMEM_PERSISTENT);
    if (response == nullptr) return MHD_NO;
    http->addResponseHeader(response, "ETag", etag);
    http->addResponseHeader(response, "Cache-Control", "no-cache");
    return Queue(connection, MHD_HTTP_NOT_MODIFIED, response);
  }
  MHD_Response* response = http->responseFromBuffer(
      ReloadScriptLength(), const_cast<char*>(ReloadScript()), MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  http->addResponseHeader(response, "Content-Type", "text/javascript");
  http->addResponseHeader(response, "Cache-Control", "no-cache");
  http->addResponseHeader(response, "ETag", etag);
  return Queue(connection, MHD_HTTP_OK, response);
}

// The server's own names; everything else is the tree's.
static constexpr char LIVE_SOCKET_PATH[] = "/livereload";
static constexpr char SCRIPT_PATH[] = "/__wox/livereload.js";
static constexpr char OWN_PREFIX[] = "/__wox/";

// Every request. Its first call has the headers only: a Host that does not
// name this server (a page of another site whose name was made to lead
// here: DNS rebinding) or a method other than GET and HEAD is refused then,
// and the connection closes. The rest are answered once the request is all
// read, so that the connection can take the next one.
static MHD_Result HandleRequest(void* data, MHD_Connection* connection, const char* url,
                                const char* method, const char* version, const char*,
                                size_t* uploadSize, void** state) {
  auto* server = static_cast<DevServer*>(data);
  if (*state == nullptr) {
    if (!IsOneOf(Header(connection, "Host"), server->hosts, HOST_FORMS)) {
      return AnswerStatus(connection, MHD_HTTP_FORBIDDEN);
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_GET) != 0 &&
        std::strcmp(method, MHD_HTTP_METHOD_HEAD) != 0) {
      return AnswerStatus(connection, MHD_HTTP_METHOD_NOT_ALLOWED);
    }
    *state = server;
    return MHD_YES;
  }
  if (*uploadSize != 0) {
    *uploadSize = 0;  // a body sent with a GET means nothing here
    return MHD_YES;
  }
  if (std::strcmp(url, LIVE_SOCKET_PATH) == 0)
    return AnswerUpgrade(server, connection, method, version, state);
  if (std::strcmp(url, SCRIPT_PATH) == 0) return AnswerScript(connection);
  if (std::strncmp(url, OWN_PREFIX, sizeof OWN_PREFIX - 1) == 0) {
    return AnswerStatus(connection, MHD_HTTP_NOT_FOUND);
  }
  return AnswerFromTree(server, connection, url);
}

// The path is given to the handler as sent: CheckTreePath undoes the
// escapes itself, once, and sees a %00 that would otherwise cut it short.
static size_t KeepEscapes(void*, MHD_Connection*, char* text) { return std::strlen(text); }

// ---- Opening and closing ----------------------------------------------

static void SetReason(char* why, size_t size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
static void SetReason(char* why, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(why, size, format, args);
  va_end(args);
}

// The Host and Origin values that name this server: set before its threads
// start, and never changed while they run.
static void NameForms(DevServer* server) {
  // A Host without a port names port 80 only.
  const char* colon = server->port == 80 ? "" : ":";
  char number[8] = "";
  if (server->port != 80) std::snprintf(number, sizeof number, "%u", server->port);
  std::snprintf(server->hosts[0], HOST_FORM_SIZE, "127.0.0.1%s%s", colon, number);
  std::snprintf(server->hosts[1], HOST_FORM_SIZE, "localhost%s%s", colon, number);
  std::snprintf(server->hosts[2], HOST_FORM_SIZE, "[::1]%s%s", colon, number);
  std::snprintf(server->origins[0], HOST_FORM_SIZE, "http://127.0.0.1%s%s", colon, number);
  std::snprintf(server->origins[1], HOST_FORM_SIZE, "http://localhost%s%s", colon, number);
}

// Whether the port can be listened on, with the reason when not: tried on
// a socket of its own first, as libmicrohttpd says only that it failed.
// Port 0 is the system's pick, given in *chosen, so that the server's
// names are known before it starts.
static int ProbePort(uint16_t port, uint16_t* chosen, char* why, size_t size) {
  int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    SetReason(why, size, "cannot make a socket: %s", HostErrorText(errno));
    return 0;
  }
  int on = 1;
  setsockopt(probe, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int error = bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                      getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0
                  ? 0
                  : errno;
  close(probe);
  *chosen = ntohs(address.sin_port);
  if (error == EADDRINUSE) {
    SetReason(why, size, "port %u is in use (another server? pick another with -SERVE=PORT)", port);
  } else if (error == EACCES) {
    SetReason(why, size, "port %u needs privileges (pick one above 1023 with -SERVE=PORT)", port);
  } else if (error != 0) {
    SetReason(why, size, "cannot listen on 127.0.0.1:%u: %s", port, HostErrorText(error));
  }
  return error == 0;
}

static int OpenTree(DevServer* server, const char* root, char* why, size_t size) {
  if (root == nullptr || root[0] != '/' || std::strlen(root) >= sizeof server->rootName) {
    SetReason(why, size, "cannot serve %s: not an absolute name", root ? root : "(none)");
    return 0;
  }
  StringCopy(server->rootName, root, sizeof server->rootName);
  server->root = open(root, O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (server->root < 0 || realpath(root, server->resolved) == nullptr) {
    SetReason(why, size, "cannot serve %s: %s", root, HostErrorText(errno));
    return 0;
  }
  return 1;
}

static MHD_Daemon* StartDaemon(DevServer* server, uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_UPGRADE | MHD_USE_ITC;
  // No MHD_OPTION_LISTENING_ADDRESS_REUSE: it would let a second server
  // listen on the same port (SO_REUSEPORT) rather than be told it is in
  // use. libmicrohttpd's own default, SO_REUSEADDR, lets a server that
  // just ended be started again at once.
  return http->startDaemon(flags, port, nullptr, nullptr, HandleRequest, server,
                           MHD_OPTION_SOCK_ADDR, &address, MHD_OPTION_UNESCAPE_CALLBACK,
                           KeepEscapes, nullptr, MHD_OPTION_END);
}

// The signals a fault raises in the thread that made it, which stay
// deliverable everywhere (a blocked one would kill without a word).
static constexpr int FAULT_SIGNALS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT};

// Starts libmicrohttpd's thread and the live loop with every other signal
// blocked in them, so that the program's own handlers (an interrupt, a
// broken pipe) run in its main thread only. The system's pick of a port
// may be taken by another program before it is bound: a few more are
// tried then.
constexpr int PICKED_PORT_TRIES = 4;

static int StartThreads(DevServer* server, uint16_t port, char* why, size_t size) {
  sigset_t blocked, previous;
  sigfillset(&blocked);
  for (int fault : FAULT_SIGNALS) sigdelset(&blocked, fault);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  for (int i = 0; i < PICKED_PORT_TRIES && server->daemon == nullptr; ++i) {
    if (!ProbePort(port, &server->port, why, size)) break;
    NameForms(server);
    server->daemon = StartDaemon(server, server->port);
    if (port != 0) break;
  }
  if (server->daemon != nullptr) {
    server->loopRunning = pthread_create(&server->loop, nullptr, RunLiveLoop, server) == 0;
    if (!server->loopRunning) SetReason(why, size, "cannot serve: no thread for the pages");
  } else if (size > 0 && why[0] == '\0') {
    SetReason(why, size, "cannot serve on 127.0.0.1:%u (the HTTP server did not start)",
              server->port);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return server->daemon != nullptr && server->loopRunning;
}

bool DevServerAvailable() { return true; }

int OpenDevServer(DevServer** opened, const char* root, uint16_t port, uint16_t* bound, char* why,
                  size_t whySize) {
  *opened = nullptr;
  *bound = 0;
  if (whySize > 0) why[0] = '\0';
  if (http == nullptr && (http = LoadHttpLibrary(why, whySize)) == nullptr) return 0;
  auto* server = static_cast<DevServer*>(HostHeapAlloc(sizeof(DevServer)));
  if (server == nullptr) {
    SetReason(why, whySize, "cannot serve: out of memory");
    return 0;
  }
  std::memset(server, 0, sizeof *server);
  server->root = -1;
  server->wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  pthread_mutex_init(&server->lock, nullptr);
  server->hello = NewText(HELLO_ANSWER, sizeof HELLO_ANSWER - 1);
  bool ready = OpenTree(server, root, why, whySize);
  if (ready &&
      (server->wake < 0 || server->hello == nullptr || !GrowPolls(server, FIRST_POLL_CAPACITY))) {
    SetReason(why, whySize, "cannot serve: %s", HostErrorText(errno));
    ready = false;
  }
  if (!ready || !StartThreads(server, port, why, whySize)) {
    CloseDevServer(server);
    return 0;
  }
  *opened = server;
  *bound = server->port;
  return 1;
}

// Tells every page the server goes (it keeps trying to connect, and
// reloads once it is back), as far as its socket takes it now.
static void SayGoodbye(LivePage* page) {
  uint8_t frame[4] = {0x80 | WS_CLOSE, 2, CLOSE_GOING_AWAY >> 8, CLOSE_GOING_AWAY & 0xFF};
  if (page->queueCount == 0 && !page->closing) {
    ssize_t n = send(page->socket, frame, sizeof frame, MSG_NOSIGNAL | MSG_DONTWAIT);
    (void)n;  // a page that cannot take it sees the socket close all the same
  }
}

void CloseDevServer(DevServer* server) {
  if (server == nullptr) return;
  pthread_mutex_lock(&server->lock);
  server->stopping = true;
  pthread_mutex_unlock(&server->lock);
  if (server->loopRunning) {
    Wake(server);
    pthread_join(server->loop, nullptr);
  }
  // No page is added from now on: the upgrades still to come close at once.
  pthread_mutex_lock(&server->lock);
  LivePage* pages = server->pages;
  server->pages = nullptr;
  server->pageCount = 0;
  for (LivePage* page = pages; page != nullptr; page = page->next) SayGoodbye(page);
  pthread_mutex_unlock(&server->lock);
  ClosePages(server, pages);
  if (server->daemon != nullptr) http->stopDaemon(server->daemon);
  Release(server->errors);
  Release(server->hello);
  if (server->root >= 0) close(server->root);
  if (server->wake >= 0) close(server->wake);
  pthread_mutex_destroy(&server->lock);
  HostHeapFree(server->polls);
  HostHeapFree(server->polled);
  HostHeapFree(server);
}

static bool EndsWithCss(const char* name) {
  size_t length = std::strlen(name);
  return length >= 4 && NamesEqual(name + length - 4, ".css");
}

// The reload message for one changed file.
static LiveMessage* ReloadFor(DevServer* server, const char* name) {
  size_t length = std::strlen(name);
  auto* path = static_cast<char*>(HostHeapAlloc(length + 2));
  if (path == nullptr) return nullptr;
  // Named from the tree as given, or as resolved when that is how the
  // watch loop came to name it.
  const char* root = server->rootName;
  size_t rootLength = std::strlen(root);
  if (std::strncmp(name, root, rootLength) != 0) root = server->resolved;
  LiveMessage* message = NewReload(path, ReloadPathOf(root, name, path));
  HostHeapFree(path);
  return message;
}

void NotifyDevServer(DevServer* server, const char* const* names, size_t count) {
  if (server == nullptr) return;
  bool stylesOnly = count > 0;
  for (size_t i = 0; i < count && stylesOnly; ++i) stylesOnly = EndsWithCss(names[i]);
  // A batch that reloads the pages is one message, naming its one file
  // (or "/"); stylesheets are one message each, as each is swapped.
  size_t messages = stylesOnly ? count : 1;
  for (size_t i = 0; i < messages; ++i) {
    LiveMessage* message =
        stylesOnly || count == 1 ? ReloadFor(server, names[i]) : NewReload("/", 1);
    pthread_mutex_lock(&server->lock);
    if (i == 0) ++server->batches;
    Broadcast(server, message, true);
    Release(message);
    pthread_mutex_unlock(&server->lock);
  }
  Wake(server);
}

// Longer error texts are cut: the overlay shows what a page can hold, and
// the message is shared by every page, not copied for each.
constexpr size_t ERRORS_TEXT_MAX = 1 << 20;

void SetDevServerErrors(DevServer* server, const char* text, size_t length) {
  if (server == nullptr) return;
  if (length > ERRORS_TEXT_MAX) length = ERRORS_TEXT_MAX;
  LiveMessage* message = nullptr;
  if (length == 0) {
    message = NewText(CLEAR_ERRORS_MESSAGE, sizeof CLEAR_ERRORS_MESSAGE - 1);
  } else if (auto* json = static_cast<char*>(HostHeapAlloc(ErrorsMessageSize(length)))) {
    message = NewText(json, BuildErrorsMessage(text, length, json));
    HostHeapFree(json);
  }
  pthread_mutex_lock(&server->lock);
  bool wasShowing = server->errors != nullptr;
  Release(server->errors);
  server->errors = length > 0 ? message : nullptr;
  if (length > 0 || wasShowing) Broadcast(server, message, false);
  if (length > 0 && message != nullptr) ++message->references;  // the server's own
  Release(message);
  pthread_mutex_unlock(&server->lock);
  Wake(server);
}

#else  // without libmicrohttpd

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

#endif
