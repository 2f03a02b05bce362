// The side of the watch that a build sees: the options -WATCH and -SERVE,
// and, in a build the watch started, which pages to build and where to
// name the files the run read. Owns nothing: the watch owns what it hands
// its builds.
#pragma once

#include <cstdint>

#include "driver/keyset.h"

struct ProgramRun;

enum class WatchRequest : uint8_t { NONE, NOTIFY, POLL };

// -WATCH, -WATCH=POLL[:MS], -SERVE[=PORT].
struct WatchOptions {
  WatchRequest mode;
  uint32_t interval;  // milliseconds between polls
  bool serve;
  uint16_t port;
};

constexpr uint16_t DEFAULT_SERVE_PORT = 8080;

// A build the watch started, in a process of its own: the pages to build
// (none: every page of the site, each checked as a run checks it) and
// where to name the files the run read besides the pages' (response files,
// the default file), one absolute name a line.
struct WatchBuild {
  const KeySet* selection;
  int inputs;
};

void InitializeWatchOptions(WatchOptions* options);
// Reads -WATCH... and -SERVE...: 1 when the argument is one, 0 when not,
// -1 when its value is wrong (reported).
int ReadWatchArgument(WatchOptions* options, const char* argument);

// The variable through which the watch names to a build it starts the
// descriptors of its chosen pages (or -1: every page), of its messages and
// of its inputs: "PAGES,MESSAGES,INPUTS".
constexpr const char* WATCH_BUILD_VARIABLE = "WOX_WATCH_BUILD";
// The build itself, in a wox started so: its exit code. handles: the
// variable's value.
int RunWatchBuild(int argc, char** argv, const char* handles);

// In a build the watch started: whether the output's page is one to build.
bool IsWatchedPage(ProgramRun* run, const char* outputName);
// Whether the run builds only pages the watch chose: each is built
// without a check (a file it read changed), and the build log is only
// appended to, never read whole.
bool IsWatchSelection(const ProgramRun* run);
// In a build the watch started: names a file the run read (a response file,
// the default file), so that it is watched too.
void ReportWatchedInput(const ProgramRun* run, const char* name);
