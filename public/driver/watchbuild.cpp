// The options of the watch, and the choices a build the watch started
// makes by them.
#include "driver/watchbuild.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "driver/run.h"
#include "markup/textfile.h"
#include "platform/access.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/watch.h"
#include "platform/writing.h"
#include "support/identity.h"
#include "support/strings.h"

constexpr size_t WATCH_PATH_SIZE = 4096;
constexpr const char* WATCH_WORD = "WATCH";
constexpr const char* SERVE_WORD = "SERVE";
constexpr const char* POLL_WORD = "POLL";

void InitializeWatchOptions(WatchOptions* options) {
  options->mode = WatchRequest::NONE;
  options->interval = DEFAULT_POLL_INTERVAL;
  options->serve = false;
  options->port = DEFAULT_SERVE_PORT;
}

// ---- The command line

// A number of at most the limit, whole; false when it is not one.
static bool ReadNumber(const char* text, uint32_t limit, uint32_t* value) {
  uint32_t number = 0;
  if (*text == '\0') return false;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return false;
    number = number * 10 + static_cast<uint32_t>(*digit - '0');
    if (number > limit) return false;
  }
  *value = number;
  return true;
}

// The value after "-WORD" ("" alone, the text after '='), or none.
static const char* WordValue(const char* argument, const char* word) {
  size_t length = std::strlen(word);
  if (argument[0] != '-' || !NamesEqualN(argument + 1, word, length)) return nullptr;
  const char* rest = argument + 1 + length;
  if (*rest == '\0') return rest;
  return *rest == '=' ? rest + 1 : nullptr;
}

static int ReadWatchValue(WatchOptions* options, const char* value) {
  if (options->mode == WatchRequest::NONE) options->mode = WatchRequest::NOTIFY;
  if (*value == '\0') return 1;
  size_t length = std::strlen(POLL_WORD);
  if (NamesEqualN(value, POLL_WORD, length) && (value[length] == '\0' || value[length] == ':')) {
    options->mode = WatchRequest::POLL;
    if (value[length] == '\0') return 1;
    uint32_t interval;
    if (ReadNumber(value + length + 1, 60000, &interval) && interval >= 10) {
      options->interval = interval;
      return 1;
    }
  }
  HostPrint(
      "%s: -WATCH=%s: give -WATCH alone, -WATCH=POLL, or -WATCH=POLL:MS with MS from 10 to "
      "60000\n",
      PROGRAM_NAME, value);
  return -1;
}

static int ReadServeValue(WatchOptions* options, const char* value) {
  options->serve = true;
  if (options->mode == WatchRequest::NONE) options->mode = WatchRequest::NOTIFY;
  if (*value == '\0') return 1;
  uint32_t port;
  if (ReadNumber(value, 65535, &port)) {
    options->port = static_cast<uint16_t>(port);
    return 1;
  }
  HostPrint("%s: -SERVE=%s: the port must be a number from 0 (any free one) to 65535\n",
            PROGRAM_NAME, value);
  return -1;
}

int ReadWatchArgument(WatchOptions* options, const char* argument) {
  if (const char* value = WordValue(argument, WATCH_WORD)) return ReadWatchValue(options, value);
  if (const char* value = WordValue(argument, SERVE_WORD)) return ReadServeValue(options, value);
  return 0;
}

// ---- In a build the watch started

// The chosen pages' keys from their file; false when it cannot be read
// whole (every page is then built, as for no choice).
static bool ReadSelection(int file, KeySet* selection) {
  uint64_t key;
  off_t at = 0;
  for (;;) {
    ssize_t got = pread(file, &key, sizeof key, at);
    if (got == 0) return true;
    if (got != static_cast<ssize_t>(sizeof key) || !AddKey(selection, key)) return false;
    at += static_cast<off_t>(sizeof key);
  }
}

int RunWatchBuild(int argc, char** argv, const char* handles) {
  int pages = -1;
  int messages = -1;
  int inputs = -1;
  if (std::sscanf(handles, "%d,%d,%d", &pages, &messages, &inputs) != 3) return 1;
  // Nothing the build runs (a page's command) sees it.
  unsetenv(WATCH_BUILD_VARIABLE);
  KeySet selection;
  InitializeKeySet(&selection);
  bool chosen = pages >= 0 && ReadSelection(pages, &selection);
  if (pages >= 0) close(pages);
  HostTeeConsole(messages);
  WatchBuild build = {chosen ? &selection : nullptr, inputs};
  int code = RunFromArguments(argc, argv, &build);
  HostConsoleFlush();
  FreeKeySet(&selection);
  return code;
}

bool IsWatchSelection(const ProgramRun* run) {
  return run->watchBuild != nullptr && run->watchBuild->selection != nullptr;
}

bool IsWatchedPage(ProgramRun* run, const char* outputName) {
  if (!IsWatchSelection(run) || IsStandardStreamName(outputName)) return true;
  // The name made absolute as the build log makes it, against the job's
  // directory, found once for all the lines run in it.
  if (!run->jobDirectoryKnown) {
    run->jobDirectoryKnown = HostGetCurrentDirectory(run->jobDirectory, sizeof run->jobDirectory);
    if (!run->jobDirectoryKnown) return true;
  }
  uint64_t key = outputName[0] == '/' ? HostNameKey(nullptr, outputName)
                                      : HostNameKey(run->jobDirectory, outputName);
  return HasKey(run->watchBuild->selection, key);
}

void ReportWatchedInput(const ProgramRun* run, const char* name) {
  const WatchBuild* build = run->watchBuild;
  if (build == nullptr || build->inputs < 0) return;
  char line[WATCH_PATH_SIZE + 1];
  if (!HostAbsolutePath(name, line, sizeof line - 1)) return;
  size_t length = std::strlen(line);
  line[length++] = '\n';
  HostWriteAll(build->inputs, line, length);
}
