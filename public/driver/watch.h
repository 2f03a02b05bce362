// The author's loop: -WATCH builds a response file's site, then watches
// every directory that holds what its pages read and builds again the
// pages a change reaches; -SERVE also serves the built tree and reloads
// the browser. Owns the watching process and the builds it starts.
#pragma once

#include "driver/watchbuild.h"

struct ProgramRun;

// Watches until interrupted; the exit code: 0, or 1 when the last build
// failed or the watch could not start (reported).
int WatchSite(ProgramRun* run, int argc, char** argv);
