// The watching process builds nothing itself: each build runs in a process
// forked for it, which starts from the command line as a run of its own
// does, so that no state of one build reaches the next and the watching
// process stays as small as it started. What the builds read comes back
// through the build log; a change is mapped to the pages whose entries
// name it. Changes that arrive during a build are gathered for one build
// after it.
#include "driver/watch.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "driver/run.h"
#include "driver/watchset.h"
#include "markup/textfile.h"
#include "platform/access.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/tree.h"
#include "platform/watch.h"
#include "platform/writing.h"
#include "serve/server.h"
#include "support/identity.h"
#include "support/strings.h"
#include "support/suballoc.h"

// A build starts once changes have stopped coming for QUIET_MS (an
// editor's save is a few events within a millisecond or two; a tool that
// touches a thousand files sends them as fast), and at the latest
// MAX_WAIT_MS after the first.
constexpr int64_t QUIET_MS = 20;
constexpr int64_t MAX_WAIT_MS = 300;
// How often an idle watch looks at the interrupt flag.
constexpr int IDLE_WAIT_MS = 250;
// The messages of a failed build kept for the browser's overlay.
constexpr size_t ERRORS_KEPT = 16 * 1024;
// Changed files of the served tree named to the browser; more: reload all.
constexpr uint32_t ASSETS_NAMED = 64;
// Events that arrive during a build are kept until it ends, up to this
// many bytes; past it the next build checks every page.
constexpr size_t EVENTS_KEPT = 1024 * 1024;
constexpr size_t WATCH_PATH_SIZE = 4096;
// The most of the build log's tail read back to name the pages built.
constexpr uint64_t TAIL_READ = 1024 * 1024;

// ---- The watching process

// A build running in its process, and what it sends back.
struct RunningBuild {
  pid_t pid;     // 0: none running
  int done;      // readable once it ended (a pidfd), or -1
  int messages;  // its warnings and errors, as printed
  int inputs;    // the other files it read, one name a line
  char* errors;  // what came from messages, up to ERRORS_KEPT
  size_t errorsLength;
  char* inputText;  // what came from inputs
  size_t inputLength;
  size_t inputCapacity;
};

// Changes seen and not yet built.
struct PendingChanges {
  KeySet changed;   // keys of names pages read
  bool everything;  // check every page (events lost, a directory gone, a response file)
  bool reloadAll;   // the served tree changed in a way not named one by one
  uint32_t count;   // events that mattered
  KeySet seen;      // the names they came for: the changes as the author counts them
  int64_t first;    // when the first came, and the last (monotonic ms)
  int64_t last;
  char* assets;  // names of other files of the served tree, each ended by '\0'
  size_t assetsLength;
  size_t assetsCapacity;
  uint32_t assetCount;
};

struct Watcher {
  ProgramRun* run;
  int argc;
  char** argv;
  char root[WATCH_PATH_SIZE];  // the directory the builds run from, with its '/'
  // Site mode: the source tree, resolved, without its '/' ("" otherwise).
  // Any change in it is built as a change of the whole site: a page or a
  // file made or removed is found only by walking the tree again.
  char siteSource[WATCH_PATH_SIZE];
  HostWatch watch;
  WatchSet set;
  KeySet inputs;  // response files and the default file, by key
  DevServer* server;
  PendingChanges pending;
  RunningBuild build;
  char* held;  // events that came during the build: kind, directory, name
  size_t heldLength;
  size_t heldCapacity;
  bool heldOverflow;
  int lastCode;      // of the last build
  uint64_t logSize;  // the build log's size and file when the build started
  uint64_t logInode;
  bool logKnown;
  bool watchLimitReported;
};

// The names editors and tools save through: vim's probe and swap files,
// backups, Emacs's locks and autosaves, GNOME's and JetBrains' temporary
// files, sed -i's.
static bool IsEditorTemporary(const char* name) {
  size_t length = std::strlen(name);
  auto endsWith = [&](const char* tail) {
    size_t tailLength = std::strlen(tail);
    return length >= tailLength && std::strcmp(name + length - tailLength, tail) == 0;
  };
  auto isSedTemporary = [&] {
    if (length != 9 || std::strncmp(name, "sed", 3) != 0) return false;
    for (size_t i = 3; i < length; ++i) {
      if (!std::isalnum(static_cast<unsigned char>(name[i]))) return false;
    }
    return true;
  };
  return std::strcmp(name, "4913") == 0 || endsWith("~") || endsWith(".swp") || endsWith(".swx") ||
         endsWith(".swo") || std::strncmp(name, ".#", 2) == 0 ||
         (length > 1 && name[0] == '#' && name[length - 1] == '#') ||
         std::strncmp(name, ".goutputstream-", 15) == 0 || endsWith("___jb_tmp___") ||
         endsWith("___jb_old___") || isSedTemporary();
}

// wox's own files: the build log and its rewrite, the temporary names
// pages are written under before they take theirs, and the name the
// kernel gives an unnamed page as it is linked into place ("#INODE").
static bool IsWoxTemporary(const char* name) {
  if (std::strncmp(name, BUILD_LOG_NAME, std::strlen(BUILD_LOG_NAME)) == 0) return true;
  if (name[0] == '#' && name[1] != '\0' &&
      std::strspn(name + 1, "0123456789") == std::strlen(name + 1)) {
    return true;
  }
  const char* mark = std::strstr(name, ".wox-");
  return name[0] == '.' && mark != nullptr && std::strlen(mark) == 11;
}

// A dependency file beside an output ("page.htm.d").
static bool IsDepfileOfOutput(const Watcher* watcher, const char* directory, const char* name) {
  size_t length = std::strlen(name);
  if (length < 3 || std::strcmp(name + length - 2, ".d") != 0) return false;
  char stem[WATCH_PATH_SIZE];
  if (length - 2 >= sizeof stem) return false;
  std::memcpy(stem, name, length - 2);
  stem[length - 2] = '\0';
  return HasKey(&watcher->set.outputs, WatchKeyOf(directory, stem));
}

static bool IsUnderRoot(const Watcher* watcher, const char* directory) {
  size_t length = std::strlen(watcher->root) - 1;  // without its '/'
  return std::strncmp(directory, watcher->root, length) == 0 &&
         (directory[length] == '\0' || directory[length] == '/');
}

static bool IsInSiteSource(const Watcher* watcher, const char* directory) {
  size_t length = std::strlen(watcher->siteSource);
  return length > 0 && std::strncmp(directory, watcher->siteSource, length) == 0 &&
         (directory[length] == '\0' || directory[length] == '/');
}

static void NoteTime(PendingChanges* pending, uint64_t key) {
  int64_t now = HostMonotonicMilliseconds();
  if (pending->count == 0) pending->first = now;
  pending->last = now;
  ++pending->count;
  AddKey(&pending->seen, key);
}

// Room for more bytes after used, the block doubling as it grows (events
// come by the thousand); none when memory ran out.
static char* Extend(char** bytes, size_t* capacity, size_t used, size_t more) {
  if (used + more > *capacity) {
    size_t grown = *capacity ? *capacity * 2 : 4096;
    while (grown < used + more) grown *= 2;
    auto* moved = static_cast<char*>(ResizeMemory(*bytes, grown, "watch"));
    if (moved == nullptr) return nullptr;
    *bytes = moved;
    *capacity = grown;
  }
  return *bytes + used;
}

static void AddAsset(PendingChanges* pending, const char* directory, const char* name) {
  if (pending->assetCount >= ASSETS_NAMED) {
    pending->reloadAll = true;
    return;
  }
  size_t length = std::strlen(directory) + 1 + std::strlen(name) + 1;
  char* at = Extend(&pending->assets, &pending->assetsCapacity, pending->assetsLength, length);
  if (at == nullptr) {
    pending->reloadAll = true;
    return;
  }
  std::snprintf(at, length, "%s/%s", directory, name);
  pending->assetsLength += length;
  ++pending->assetCount;
}

static void WatchTree(Watcher* watcher, const char* directory);
static void AddWatch(Watcher* watcher, const char* directory);

// One event, taken against what the last build read.
static void TakeEvent(Watcher* watcher, WatchEventKind kind, const char* directory,
                      const char* name) {
  PendingChanges* pending = &watcher->pending;
  if (kind == WATCH_OVERFLOW || kind == WATCH_GONE) {
    pending->everything = true;
    pending->reloadAll = watcher->server != nullptr;
    NoteTime(pending, directory != nullptr ? WatchKeyOf(nullptr, directory) : 1);
    return;
  }
  if (IsEditorTemporary(name) || IsWoxTemporary(name)) return;
  uint64_t key = WatchKeyOf(directory, name);
  if (HasKey(&watcher->set.outputs, key) || IsDepfileOfOutput(watcher, directory, name)) return;
  if (IsInSiteSource(watcher, directory)) {
    if (kind == WATCH_DIRECTORY && name[0] != '.') {
      char path[WATCH_PATH_SIZE];
      int length = std::snprintf(path, sizeof path, "%s/%s", directory, name);
      if (length > 0 && static_cast<size_t>(length) < sizeof path) WatchTree(watcher, path);
    }
    pending->everything = true;
    NoteTime(pending, key);
    return;
  }
  bool served = watcher->server != nullptr && watcher->siteSource[0] == '\0' &&
                IsUnderRoot(watcher, directory);
  if (kind == WATCH_DIRECTORY) {
    // A directory made where a page looked for a file is watched at once,
    // so that nothing written into it before the next build ends is missed.
    if (HasKey(&watcher->set.missingParents, key)) {
      pending->everything = true;
      char path[WATCH_PATH_SIZE];
      int length = std::snprintf(path, sizeof path, "%s/%s", directory, name);
      if (length > 0 && static_cast<size_t>(length) < sizeof path) AddWatch(watcher, path);
    }
    if (served && name[0] != '.') {
      char path[WATCH_PATH_SIZE];
      std::snprintf(path, sizeof path, "%s/%s", directory, name);
      WatchTree(watcher, path);
      pending->reloadAll = true;
    }
    if (pending->everything || served) NoteTime(pending, key);
    return;
  }
  if (HasKey(&watcher->inputs, key)) {
    pending->everything = true;
  } else if (HasKey(&watcher->set.read, key)) {
    AddKey(&pending->changed, key);
  } else if (served && name[0] != '.') {
    // Hidden files are no part of a site (and a save through one, renamed
    // at once, must not make a stylesheet's change a reload).
    AddAsset(pending, directory, name);
  } else {
    return;
  }
  NoteTime(pending, key);
}

// During a build the set is not yet what the build read: events wait.
static void HoldEvent(Watcher* watcher, WatchEventKind kind, const char* directory,
                      const char* name) {
  size_t length = 1 + std::strlen(directory) + 1 + std::strlen(name) + 1;
  if (watcher->heldOverflow || watcher->heldLength + length > EVENTS_KEPT) {
    watcher->heldOverflow = true;
    return;
  }
  char* at = Extend(&watcher->held, &watcher->heldCapacity, watcher->heldLength, length);
  if (at == nullptr) {
    watcher->heldOverflow = true;
    return;
  }
  *at++ = static_cast<char>(kind);
  std::strcpy(at, directory);
  std::strcpy(at + std::strlen(directory) + 1, name);
  watcher->heldLength += length;
}

static void TakeHeldEvents(Watcher* watcher) {
  if (watcher->heldOverflow) {
    TakeEvent(watcher, WATCH_OVERFLOW, nullptr, "");
  }
  for (size_t at = 0; at < watcher->heldLength;) {
    auto kind = static_cast<WatchEventKind>(watcher->held[at]);
    const char* directory = watcher->held + at + 1;
    const char* name = directory + std::strlen(directory) + 1;
    TakeEvent(watcher, kind, directory, name);
    at = static_cast<size_t>(name + std::strlen(name) + 1 - watcher->held);
  }
  watcher->heldLength = 0;
  watcher->heldOverflow = false;
}

static void VisitEvent(const HostWatchEvent* event, void* data) {
  auto* watcher = static_cast<Watcher*>(data);
  const char* directory = event->directory != nullptr ? event->directory : "";
  // A build's own files go at once: a build of thousands of pages makes
  // tens of thousands of events, which would fill what is kept.
  if (event->kind == WATCH_FILE &&
      (IsWoxTemporary(event->name) || IsEditorTemporary(event->name) ||
       HasKey(&watcher->set.outputs, WatchKeyOf(directory, event->name)))) {
    return;
  }
  if (watcher->build.pid != 0) {
    HoldEvent(watcher, event->kind, directory, event->name);
  } else {
    TakeEvent(watcher, event->kind, directory, event->name);
  }
}

// ---- Watches

// Past the system's limit of watches the rest is polled: said once, with
// what to do.
static void ReportWatchLimit(Watcher* watcher) {
  if (watcher->watchLimitReported) return;
  watcher->watchLimitReported = true;
  long limit = -1;
  if (FILE* file = std::fopen("/proc/sys/fs/inotify/max_user_watches", "r")) {
    if (std::fscanf(file, "%ld", &limit) != 1) limit = -1;
    std::fclose(file);
  }
  HostPrint(
      "%s: the system's limit of directory watches is reached (fs.inotify.max_user_watches = "
      "%ld): raise it (sysctl fs.inotify.max_user_watches=524288) or watch by polling "
      "(-WATCH=POLL); polling from now on\n",
      PROGRAM_NAME, limit);
}

static bool SwitchToPolling(Watcher* watcher) {
  HostWatch polled;
  if (!HostOpenWatch(&polled, WatchMode::POLL, watcher->run->watch.interval)) return false;
  HostCloseWatch(&watcher->watch);
  watcher->watch = polled;
  return true;
}

static void AddWatch(Watcher* watcher, const char* directory) {
  if (HostAddWatch(&watcher->watch, directory)) return;
  if (errno != ENOSPC || watcher->watch.mode != WatchMode::NOTIFY) return;
  ReportWatchLimit(watcher);
  if (!SwitchToPolling(watcher)) return;
  // Every directory watched so far is polled from now on.
  for (uint32_t i = 0; i < watcher->set.directoryCount; ++i) {
    HostAddWatch(&watcher->watch, WatchedDirectory(&watcher->set, i));
  }
  HostAddWatch(&watcher->watch, directory);
}

// The served tree, every directory of it but hidden ones (".git").
static void WatchTree(Watcher* watcher, const char* directory) {
  AddWatch(watcher, directory);
  int descriptor = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (descriptor < 0) return;
  DIR* listing = fdopendir(descriptor);
  if (listing == nullptr) {
    close(descriptor);
    return;
  }
  while (dirent* entry = readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN) continue;
    char path[WATCH_PATH_SIZE];
    int length = std::snprintf(path, sizeof path, "%s/%s", directory, entry->d_name);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof path) continue;
    struct stat info;
    if (lstat(path, &info) == 0 && S_ISDIR(info.st_mode)) WatchTree(watcher, path);
  }
  closedir(listing);
}

static void WatchSetDirectories(Watcher* watcher) {
  for (uint32_t i = 0; i < watcher->set.directoryCount; ++i) {
    AddWatch(watcher, WatchedDirectory(&watcher->set, i));
  }
}

// The files the build read besides the pages' (each build names them
// all): watched by their directories, or the nearest that exists.
static void TakeInputs(Watcher* watcher) {
  RunningBuild* build = &watcher->build;
  EmptyKeySet(&watcher->inputs);
  size_t start = 0;
  for (size_t i = 0; i < build->inputLength; ++i) {
    if (build->inputText[i] != '\n') continue;
    build->inputText[i] = '\0';
    if (uint64_t key = WatchName(&watcher->set, build->inputText + start)) {
      AddKey(&watcher->inputs, key);
    }
    start = i + 1;
  }
  build->inputLength = 0;
}

// ---- Builds

static void ReadMessages(RunningBuild* build) {
  char chunk[4096];
  for (;;) {
    ssize_t count = read(build->messages, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    size_t room = ERRORS_KEPT - build->errorsLength;
    size_t kept = static_cast<size_t>(count) < room ? static_cast<size_t>(count) : room;
    std::memcpy(build->errors + build->errorsLength, chunk, kept);
    build->errorsLength += kept;
  }
}

static void ReadInputs(RunningBuild* build) {
  char chunk[4096];
  for (;;) {
    ssize_t count = read(build->inputs, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return;
    char* at = Extend(&build->inputText, &build->inputCapacity, build->inputLength,
                      static_cast<size_t>(count));
    if (at == nullptr) return;
    std::memcpy(at, chunk, static_cast<size_t>(count));
    build->inputLength += static_cast<size_t>(count);
  }
}

static int OpenPipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) != 0) return 0;
  fcntl(ends[0], F_SETFL, O_NONBLOCK);
  return 1;
}

// The pages chosen, in a file of memory the build reads at its start;
// -1 for every page (or when none can be made: every page then).
static int WriteSelection(const KeySet* selection) {
  if (selection == nullptr) return -1;
  int file = memfd_create("wox-pages", 0);
  if (file < 0) return -1;
  for (uint32_t i = 0; i < selection->size; ++i) {
    uint64_t key = selection->slots[i];
    if (key != 0 && !HostWriteAll(file, &key, sizeof key)) {
      close(file);
      return -1;
    }
  }
  return file;
}

// A build is a wox of its own, started afresh from the program's file: a
// process forked from the watcher (whose server runs threads) could find a
// lock of its memory held by one of them, and wait for it forever. The
// descriptors it reports through are named in WATCH_BUILD_VARIABLE.
static pid_t SpawnBuild(Watcher* watcher, int pages, int messages, int inputs) {
  char handles[64];
  std::snprintf(handles, sizeof handles, "%s=%d,%d,%d", WATCH_BUILD_VARIABLE, pages, messages,
                inputs);
  size_t count = 0;
  while (environ[count] != nullptr) ++count;
  auto** environment = static_cast<char**>(AllocMemory((count + 2) * sizeof(char*), "watch"));
  if (environment == nullptr) return -1;
  for (size_t i = 0; i < count; ++i) environment[i] = environ[i];
  environment[count] = handles;
  environment[count + 1] = nullptr;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The same number: its close-on-exec flag is cleared for the build.
  for (int handle : {pages, messages, inputs}) {
    if (handle >= 0) posix_spawn_file_actions_adddup2(&actions, handle, handle);
  }
  pid_t pid = -1;
  int failed = posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, watcher->argv, environment);
  posix_spawn_file_actions_destroy(&actions);
  FreeMemory(environment, "watch");
  if (failed != 0) {
    errno = failed;
    return -1;
  }
  return pid;
}

static int OpenDoneDescriptor(pid_t pid) {
#ifdef SYS_pidfd_open
  int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (descriptor >= 0) fcntl(descriptor, F_SETFD, FD_CLOEXEC);
  return descriptor;
#else
  (void)pid;
  return -1;
#endif
}

constexpr size_t LOG_PATH_SIZE = WATCH_PATH_SIZE + 16;

static void LogName(const Watcher* watcher, char* path) {
  std::snprintf(path, LOG_PATH_SIZE, "%s%s", watcher->root, BUILD_LOG_NAME);
}

static void NoteLogSize(Watcher* watcher) {
  char path[LOG_PATH_SIZE];
  LogName(watcher, path);
  struct stat info;
  watcher->logKnown = stat(path, &info) == 0 && S_ISREG(info.st_mode);
  watcher->logSize = watcher->logKnown ? static_cast<uint64_t>(info.st_size) : 0;
  watcher->logInode = watcher->logKnown ? info.st_ino : 0;
}

static int StartBuild(Watcher* watcher, const KeySet* selection) {
  RunningBuild* build = &watcher->build;
  int messages[2];
  int inputs[2];
  if (!OpenPipe(messages)) return 0;
  if (!OpenPipe(inputs)) {
    close(messages[0]);
    close(messages[1]);
    return 0;
  }
  HostConsoleFlush();
  NoteLogSize(watcher);
  int pages = WriteSelection(selection);
  pid_t pid = SpawnBuild(watcher, pages, messages[1], inputs[1]);
  if (pages >= 0) close(pages);
  close(messages[1]);
  close(inputs[1]);
  if (pid < 0) {
    close(messages[0]);
    close(inputs[0]);
    return 0;
  }
  build->pid = pid;
  build->done = OpenDoneDescriptor(pid);
  build->messages = messages[0];
  build->inputs = inputs[0];
  build->errorsLength = 0;
  build->inputLength = 0;
  return 1;
}

// Whether the build's process ended; its exit code in *code.
static bool BuildEnded(RunningBuild* build, int* code) {
  int status;
  pid_t ended = waitpid(build->pid, &status, WNOHANG);
  if (ended == 0) return false;
  if (ended < 0 && errno == EINTR) return false;
  *code = ended == build->pid && WIFEXITED(status) ? WEXITSTATUS(status) : 1;
  return true;
}

static void CloseBuild(RunningBuild* build) {
  if (build->done >= 0) close(build->done);
  close(build->messages);
  close(build->inputs);
  build->pid = 0;
  build->done = -1;
  build->messages = -1;
  build->inputs = -1;
}

// The outputs of the entries the build appended, read from the log's
// tail: known at once, before the whole log is read again.
struct AppendedPages {
  const char** names;  // copies in tracked memory, the first room of them
  uint32_t room;
  uint32_t count;
};

static void VisitAppended(const LoggedLine* line, void* data) {
  auto* appended = static_cast<AppendedPages*>(data);
  if (line->kind != LoggedName::OUTPUT || !line->built) return;
  if (appended->count < appended->room) {
    char* copy = DuplicateString(line->name);
    if (copy == nullptr) return;
    appended->names[appended->count] = copy;
  }
  ++appended->count;
}

static void FreeAppended(AppendedPages* appended) {
  uint32_t kept = appended->count < appended->room ? appended->count : appended->room;
  for (uint32_t i = 0; i < kept; ++i) FreeMemory(const_cast<char*>(appended->names[i]), "wox");
  appended->count = 0;
}

// What the build appended to the log, in tracked memory the caller frees;
// false when it cannot be read, the log was replaced meanwhile, or it is
// too long to be worth it (a build of many pages: the whole log is read
// again instead).
static bool ReadTail(const Watcher* watcher, char** tail, size_t* length) {
  *tail = nullptr;
  *length = 0;
  if (!watcher->logKnown) return false;
  char path[LOG_PATH_SIZE];
  LogName(watcher, path);
  int descriptor = open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (descriptor < 0) return false;
  struct stat info;
  bool usable = fstat(descriptor, &info) == 0 && info.st_ino == watcher->logInode &&
                static_cast<uint64_t>(info.st_size) >= watcher->logSize &&
                static_cast<uint64_t>(info.st_size) - watcher->logSize <= TAIL_READ;
  size_t count =
      usable ? static_cast<size_t>(static_cast<uint64_t>(info.st_size) - watcher->logSize) : 0;
  char* bytes = usable ? static_cast<char*>(AllocMemory(count + 1, "watch")) : nullptr;
  usable =
      bytes != nullptr && pread(descriptor, bytes, count, static_cast<off_t>(watcher->logSize)) ==
                              static_cast<ssize_t>(count);
  close(descriptor);
  if (!usable) {
    if (bytes != nullptr) FreeMemory(bytes, "watch");
    return false;
  }
  *tail = bytes;
  *length = count;
  return true;
}

// The outputs the build placed anew: the served pages to reload.
static uint32_t CollectRebuilt(const WatchSet* before, const WatchSet* after, const char** names,
                               uint32_t room) {
  KeySet old;
  InitializeKeySet(&old);
  for (uint32_t i = 0; i < before->pageCount; ++i) {
    AddKey(&old, KeyOf(before->pages[i].outputKey ^ (before->pages[i].stamp * 31)));
  }
  uint32_t count = 0;
  for (uint32_t i = 0; i < after->pageCount; ++i) {
    const WatchedPage& page = after->pages[i];
    if (page.stamp == 0 || HasKey(&old, KeyOf(page.outputKey ^ (page.stamp * 31)))) continue;
    if (count < room) names[count] = OutputOf(after, &page);
    ++count;
  }
  FreeKeySet(&old);
  return count;
}

// The pages built and the other files of the served tree that changed;
// every page when there are too many to name.
static void TellServer(Watcher* watcher, const char* const* built, uint32_t count, bool all,
                       int code) {
  if (watcher->server == nullptr) return;
  RunningBuild* build = &watcher->build;
  SetDevServerErrors(watcher->server, code != 0 ? build->errors : "",
                     code != 0 ? build->errorsLength : 0);
  const char* names[ASSETS_NAMED * 2];
  uint32_t named = 0;
  for (uint32_t i = 0; i < count && i < ASSETS_NAMED; ++i) names[named++] = built[i];
  PendingChanges* pending = &watcher->pending;
  all = all || count > ASSETS_NAMED || pending->reloadAll;
  for (size_t at = 0; !all && at < pending->assetsLength;
       at += std::strlen(pending->assets + at) + 1) {
    names[named++] = pending->assets + at;
  }
  if (named > 0 || all) NotifyDevServer(watcher->server, names, all ? 0 : named);
}

static void ResetPending(PendingChanges* pending) {
  EmptyKeySet(&pending->changed);
  EmptyKeySet(&pending->seen);
  pending->everything = false;
  pending->reloadAll = false;
  pending->count = 0;
  pending->assetsLength = 0;
  pending->assetCount = 0;
}

static void ReportBuild(uint32_t changes, uint32_t pages, int code) {
  HostPrintProgress("%s: %u %s: %u %s built%s\n", PROGRAM_NAME, static_cast<unsigned>(changes),
                    changes == 1 ? "change" : "changes", static_cast<unsigned>(pages),
                    pages == 1 ? "page" : "pages",
                    code == 0 ? "" : "; the build failed, as reported above");
  // A watch's output is read as it comes (a pipe, an editor's pane).
  HostConsoleFlush();
}

// After the build's process ended: what it read, the server told, the
// changes it leaves to the next build.
static void FinishBuild(Watcher* watcher, int code, uint32_t changes, bool first) {
  RunningBuild* build = &watcher->build;
  ReadMessages(build);
  ReadInputs(build);
  CloseBuild(build);
  watcher->lastCode = code;
  // The pages of a small build are known from the log's tail: the browser
  // is told at once, and the set takes the tail's entries. After a large
  // build the whole log is read again and compared with the set before.
  const char* names[ASSETS_NAMED];
  AppendedPages appended = {names, ASSETS_NAMED, 0};
  uint32_t built = 0;
  char* tail;
  size_t tailLength;
  bool fromTail = ReadTail(watcher, &tail, &tailLength);
  if (fromTail) {
    VisitBuildLogText(tail, tailLength, VisitAppended, &appended);
    TellServer(watcher, names, appended.count, false, code);
    built = appended.count;
  }
  if (!fromTail || !UpdateWatchSet(&watcher->set, tail, tailLength)) {
    WatchSet before = watcher->set;
    InitializeWatchSet(&watcher->set);
    LoadWatchSet(&watcher->set, watcher->root);
    if (!fromTail) {
      uint32_t count = CollectRebuilt(&before, &watcher->set, names, ASSETS_NAMED);
      TellServer(watcher, names, count, false, code);
      built = count;
    }
    FreeWatchSet(&before);
  }
  if (tail != nullptr) FreeMemory(tail, "watch");
  FreeAppended(&appended);
  TakeInputs(watcher);
  WatchSetDirectories(watcher);
  // Said once what the build read is watched: an author (or a script)
  // that saves again on seeing the line is seen.
  if (!first) ReportBuild(changes, built, code);
  ResetPending(&watcher->pending);
  TakeHeldEvents(watcher);
}

// ---- The loop

static bool BuildDue(const Watcher* watcher, int64_t now) {
  const PendingChanges* pending = &watcher->pending;
  if (pending->count == 0) return false;
  return now - pending->last >= QUIET_MS || now - pending->first >= MAX_WAIT_MS;
}

static int WaitTime(const Watcher* watcher, int64_t now) {
  int wait = IDLE_WAIT_MS;
  const PendingChanges* pending = &watcher->pending;
  if (watcher->build.pid == 0 && pending->count > 0) {
    int64_t due = pending->last + QUIET_MS;
    if (pending->first + MAX_WAIT_MS < due) due = pending->first + MAX_WAIT_MS;
    wait = due > now ? static_cast<int>(due - now) : 0;
  }
  if (watcher->build.pid != 0 && watcher->build.done < 0 && wait > 5) wait = 5;
  if (watcher->watch.mode == WatchMode::POLL) {
    int delay = HostPollDelay(&watcher->watch);
    if (delay < wait) wait = delay;
  }
  return wait;
}

static void WaitForSomething(Watcher* watcher) {
  pollfd waits[4];
  nfds_t count = 0;
  int notify = HostWatchDescriptor(&watcher->watch);
  if (notify >= 0) waits[count++] = {notify, POLLIN, 0};
  if (watcher->build.pid != 0) {
    if (watcher->build.done >= 0) waits[count++] = {watcher->build.done, POLLIN, 0};
    waits[count++] = {watcher->build.messages, POLLIN, 0};
    waits[count++] = {watcher->build.inputs, POLLIN, 0};
  }
  poll(waits, count, WaitTime(watcher, HostMonotonicMilliseconds()));
}

// Builds what the pending changes reach: every page, or the pages whose
// entries name a changed file; none reached, only the server is told.
static bool StartPendingBuild(Watcher* watcher, KeySet* selected) {
  PendingChanges* pending = &watcher->pending;
  EmptyKeySet(selected);
  if (pending->everything) return StartBuild(watcher, nullptr);
  if (SelectChangedPages(&watcher->set, &pending->changed, selected) > 0) {
    return StartBuild(watcher, selected);
  }
  if (watcher->server != nullptr && (pending->assetCount > 0 || pending->reloadAll)) {
    TellServer(watcher, nullptr, 0, false, watcher->lastCode);
  }
  ResetPending(pending);
  return false;
}

static void EndRunningBuild(Watcher* watcher) {
  RunningBuild* build = &watcher->build;
  if (build->pid == 0) return;
  // Ctrl-C reached the build too; another signal came to this process
  // alone and is passed on.
  kill(build->pid, SIGTERM);
  int status;
  while (waitpid(build->pid, &status, 0) < 0 && errno == EINTR) {
  }
  CloseBuild(build);
  watcher->lastCode = 1;
}

static void Watch(Watcher* watcher) {
  KeySet selected;
  InitializeKeySet(&selected);
  uint32_t changes = 0;
  while (!HostInterrupted()) {
    WaitForSomething(watcher);
    if (HostInterrupted()) break;
    if (HostReadWatch(&watcher->watch, VisitEvent, watcher) < 0 && errno != EINTR) break;
    RunningBuild* build = &watcher->build;
    int code;
    if (build->pid != 0) {
      ReadMessages(build);
      ReadInputs(build);
      if (BuildEnded(build, &code)) FinishBuild(watcher, code, changes, false);
    }
    int64_t now = HostMonotonicMilliseconds();
    if (build->pid == 0 && BuildDue(watcher, now)) {
      changes = watcher->pending.seen.used;
      StartPendingBuild(watcher, &selected);
    }
  }
  EndRunningBuild(watcher);
  FreeKeySet(&selected);
}

// ---- Starting and ending

// The directory the builds run from, where their log is: the start's, or
// -DIRECTORY's.
static bool FindRoot(const ProgramRun* run, char* root) {
  char real[PATH_MAX];
  const char* directory = run->directory != nullptr ? run->directory : ".";
  if (realpath(directory, real) == nullptr || std::strlen(real) + 2 > WATCH_PATH_SIZE) {
    return false;
  }
  std::snprintf(root, WATCH_PATH_SIZE, "%s%s", real, std::strcmp(real, "/") == 0 ? "" : "/");
  return true;
}

static bool FindSiteSource(Watcher* watcher) {
  const char* source = watcher->run->site.source;
  if (source == nullptr) return true;
  char real[PATH_MAX];
  if (realpath(source, real) == nullptr || std::strlen(real) + 1 > WATCH_PATH_SIZE) {
    HostPrint("%s: the site's source tree \"%s\" is not a directory\n", PROGRAM_NAME, source);
    return false;
  }
  StringCopy(watcher->siteSource, real, sizeof watcher->siteSource);
  return true;
}

static int OpenServer(Watcher* watcher) {
  const WatchOptions* options = &watcher->run->watch;
  if (!options->serve) return 1;
  char why[512];
  uint16_t bound = 0;
  char root[WATCH_PATH_SIZE];
  StringCopy(root, watcher->root, sizeof root);
  if (std::strlen(root) > 1) root[std::strlen(root) - 1] = '\0';
  // A site is served from its output tree, made now if it is not there yet.
  const char* output = watcher->run->site.output;
  if (watcher->siteSource[0] != '\0' &&
      (!HostMakeDirectories(output) || realpath(output, root) == nullptr)) {
    HostPrint("%s: -SERVE: the output tree \"%s\" cannot be made: %s\n", PROGRAM_NAME, output,
              HostErrorText(errno));
    return 0;
  }
  if (!OpenDevServer(&watcher->server, root, options->port, &bound, why, sizeof why)) {
    HostPrint("%s: -SERVE: %s\n", PROGRAM_NAME, why);
    watcher->server = nullptr;
    return 0;
  }
  HostPrint("%s: serving %s at http://127.0.0.1:%u/\n", PROGRAM_NAME, root,
            static_cast<unsigned>(bound));
  HostConsoleFlush();
  WatchTree(watcher, root);
  return 1;
}

static int StartWatch(Watcher* watcher) {
  const WatchOptions* options = &watcher->run->watch;
  WatchMode mode = options->mode == WatchRequest::POLL ? WatchMode::POLL : WatchMode::NOTIFY;
  if (!HostOpenWatch(&watcher->watch, mode, options->interval)) {
    if (mode == WatchMode::NOTIFY) {
      HostPrint("%s: unable to watch for changes (inotify: %s); polling instead (-WATCH=POLL)\n",
                PROGRAM_NAME, HostErrorText(errno));
      if (HostOpenWatch(&watcher->watch, WatchMode::POLL, options->interval)) return 1;
    }
    HostPrint("%s: unable to watch for changes: %s\n", PROGRAM_NAME, HostErrorText(errno));
    return 0;
  }
  return 1;
}

static void InitializeWatcher(Watcher* watcher, ProgramRun* run, int argc, char** argv) {
  std::memset(watcher, 0, sizeof *watcher);
  watcher->run = run;
  watcher->argc = argc;
  watcher->argv = argv;
  watcher->watch.descriptor = -1;
  InitializeWatchSet(&watcher->set);
  InitializeKeySet(&watcher->inputs);
  InitializeKeySet(&watcher->pending.changed);
  InitializeKeySet(&watcher->pending.seen);
  watcher->build.done = -1;
  watcher->build.messages = -1;
  watcher->build.inputs = -1;
}

static void EndWatcher(Watcher* watcher) {
  if (watcher->server != nullptr) CloseDevServer(watcher->server);
  HostCloseWatch(&watcher->watch);
  FreeWatchSet(&watcher->set);
  FreeKeySet(&watcher->inputs);
  FreeKeySet(&watcher->pending.changed);
  FreeKeySet(&watcher->pending.seen);
  if (watcher->pending.assets != nullptr) FreeMemory(watcher->pending.assets, "watch");
  if (watcher->held != nullptr) FreeMemory(watcher->held, "watch");
  if (watcher->build.errors != nullptr) FreeMemory(watcher->build.errors, "watch");
  if (watcher->build.inputText != nullptr) FreeMemory(watcher->build.inputText, "watch");
}

// The first build, whole, waited for.
static void FirstBuild(Watcher* watcher) {
  if (!StartBuild(watcher, nullptr)) {
    HostPrint("%s: unable to start a build: %s\n", PROGRAM_NAME, HostErrorText(errno));
    watcher->lastCode = 1;
    return;
  }
  int code = 1;
  bool told = false;
  while (!BuildEnded(&watcher->build, &code)) {
    // An interrupt sent to this process alone is passed on, once.
    if (HostInterrupted() && !told) {
      kill(watcher->build.pid, SIGTERM);
      told = true;
    }
    WaitForSomething(watcher);
    ReadMessages(&watcher->build);
    ReadInputs(&watcher->build);
    HostReadWatch(&watcher->watch, VisitEvent, watcher);
  }
  FinishBuild(watcher, code, 0, true);
}

int WatchSite(ProgramRun* run, int argc, char** argv) {
  auto* watcher = static_cast<Watcher*>(AllocMemory(sizeof(Watcher), "watch"));
  if (watcher == nullptr) return 1;
  InitializeWatcher(watcher, run, argc, argv);
  watcher->build.errors = static_cast<char*>(AllocMemory(ERRORS_KEPT, "watch"));
  int code = 1;
  if (watcher->build.errors != nullptr && FindRoot(run, watcher->root) && FindSiteSource(watcher) &&
      StartWatch(watcher) && OpenServer(watcher)) {
    if (watcher->siteSource[0] != '\0') WatchTree(watcher, watcher->siteSource);
    FirstBuild(watcher);
    if (!HostInterrupted()) {
      HostPrintProgress("%s: watching %u %s for changes (Ctrl-C ends)\n", PROGRAM_NAME,
                        static_cast<unsigned>(HostWatchCount(&watcher->watch)),
                        HostWatchCount(&watcher->watch) == 1 ? "directory" : "directories");
      HostConsoleFlush();
      Watch(watcher);
    }
    HostPrintProgress("%s: watch ended\n", PROGRAM_NAME);
    code = watcher->lastCode == 0 ? 0 : 1;
  }
  EndWatcher(watcher);
  FreeMemory(watcher, "watch");
  return code;
}
