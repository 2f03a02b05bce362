// Starting a program under test and waiting for it: the one launcher of the
// test programs (the end-to-end harness, the manual's examples, the fault
// walk, the limits). Everything the child needs is prepared before the
// fork, so that the child makes only calls that are safe after a fork from
// a threaded parent, and a launch from several threads at once is fine.
#pragma once

#include <sys/types.h>

#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "common/user.h"

struct Launch {
  std::string binary;
  std::vector<std::string> args;         // after the program name
  std::vector<std::string> environment;  // NAME=VALUE, the whole environment
  std::string directory;                 // the child's current directory; empty: the same
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;   // a file for standard output; empty: the parent's
  std::string stderrPath;   // a file for standard error; empty: the parent's; may be stdoutPath
  long fileSizeLimit = -1;  // RLIMIT_FSIZE in bytes; -1: unchanged
  bool ownProcessGroup = false;      // so that a timeout can end what it started, too
  std::optional<OrdinaryUser> user;  // the user the child becomes first; none: the same
};

struct Ended {
  bool started = false;
  bool timedOut = false;
  int status = 0;          // as waitpid gives it
  long peakKilobytes = 0;  // the child's largest resident size
};

// Starts the program; -1 when it cannot be forked. A child that cannot be
// set up or run exits with 126 or 127.
pid_t StartProcess(const Launch& launch);

// Waits for the child; with a timeout in seconds (0: none) it is killed,
// with its process group when it has its own, once the time is up.
Ended WaitProcess(pid_t child, int timeoutSeconds = 0, bool killGroup = false);

// Starts, waits and ends what the child left in its own group.
Ended RunProcess(const Launch& launch, int timeoutSeconds = 0);

// The parent's environment without the variables named, plus the settings.
std::vector<std::string> EnvironmentWithout(std::initializer_list<const char*> names,
                                            std::initializer_list<std::string> settings = {});

// The exit code, or -1 when the child did not end normally.
int ExitCodeOf(const Ended& ended);

std::string ReadTextFile(const std::string& path);
