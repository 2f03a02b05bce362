// The launcher of the test programs.
#include "common/launch.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Runs a program as a child process with its own arguments, environment, directory and redirected
// streams, and collects how it ended. RunProcess joins StartProcess and WaitProcess; a caller that
// must act while the child runs calls those two itself. A setup step that fails in the child shows
// only as exit code 126, a failed exec as 127.
extern char** environ;

namespace {

// The arrays execve takes, pointing into the launch's strings.
struct ChildArguments {
  // Borrowed pointers: the Launch must stay alive and unchanged until the exec. Both arrays are
  // filled before the fork, since allocating in the child could hang on a heap lock another thread
  // held.
  std::vector<char*> argv;
  std::vector<char*> envp;
};

ChildArguments Prepare(const Launch& launch) {
  ChildArguments prepared;
  prepared.argv.push_back(const_cast<char*>(launch.binary.c_str()));
  for (const std::string& arg : launch.args)
    prepared.argv.push_back(const_cast<char*>(arg.c_str()));
  prepared.argv.push_back(nullptr);
  for (const std::string& entry : launch.environment) {
    prepared.envp.push_back(const_cast<char*>(entry.c_str()));
  }
  prepared.envp.push_back(nullptr);
  return prepared;
}

// In the child: only calls that are safe after a fork.
[[noreturn]] void BecomeChild(const Launch& launch, const ChildArguments& prepared) {
  if (launch.ownProcessGroup) setpgid(0, 0);
  if (launch.user && BecomeUser(*launch.user) != 0) _exit(126);
  // Before the opens below, so relative stream paths, and a relative binary, resolve against this
  // directory.
  if (!launch.directory.empty() && chdir(launch.directory.c_str()) != 0) _exit(126);
  int in = open(launch.stdinPath.c_str(), O_RDONLY);
  if (in < 0 || dup2(in, 0) < 0) _exit(126);
  if (!launch.stdoutPath.empty()) {
    int out = open(launch.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || dup2(out, 1) < 0) _exit(126);
  }
  // One shared open file gives both streams one offset; opened twice, each would overwrite the
  // other's text.
  if (launch.stderrPath == launch.stdoutPath && !launch.stdoutPath.empty()) {
    if (dup2(1, 2) < 0) _exit(126);
  } else if (!launch.stderrPath.empty()) {
    int err = open(launch.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (err < 0 || dup2(err, 2) < 0) _exit(126);
  }
  // Zero is a real limit; only a negative value means none.
  if (launch.fileSizeLimit >= 0) {
    struct rlimit limit = {static_cast<rlim_t>(launch.fileSizeLimit),
                           static_cast<rlim_t>(launch.fileSizeLimit)};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
  }
  execve(launch.binary.c_str(), prepared.argv.data(), prepared.envp.data());
  _exit(127);
}

}  // namespace

pid_t StartProcess(const Launch& launch) {
  ChildArguments prepared = Prepare(launch);
  // An unredirected child writes to the same place, so text still buffered here must go out first
  // to keep its order.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child == 0) BecomeChild(launch, prepared);
  // Also here, so that the group exists before any kill of it.
  if (child > 0 && launch.ownProcessGroup) setpgid(child, child);
  return child;
}

Ended WaitProcess(pid_t child, int timeoutSeconds, bool killGroup) {
  Ended ended;
  if (child < 0) return ended;
  ended.started = true;
  struct rusage usage {};
  // Zero or less waits without limit, retrying when a signal interrupts.
  if (timeoutSeconds <= 0) {
    while (wait4(child, &ended.status, 0, &usage) < 0 && errno == EINTR) {
    }
  } else {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
      // Gives 0 while the child still runs, hence the polling.
      pid_t done = wait4(child, &ended.status, WNOHANG, &usage);
      if (done == child) break;
      if (done < 0 && errno != EINTR) {
        ended.started = false;
        return ended;
      }
      if (std::chrono::steady_clock::now() >= deadline) {
        ended.timedOut = true;
        // A negative pid signals the whole group, so killGroup needs a child that leads its own.
        kill(killGroup ? -child : child, SIGKILL);
        // Reaps the killed child, so no zombie stays and status and usage are filled.
        wait4(child, &ended.status, 0, &usage);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  ended.peakKilobytes = usage.ru_maxrss;
  return ended;
}

Ended RunProcess(const Launch& launch, int timeoutSeconds) {
  pid_t child = StartProcess(launch);
  Ended ended = WaitProcess(child, timeoutSeconds, launch.ownProcessGroup);
  if (child > 0 && launch.ownProcessGroup) kill(-child, SIGKILL);  // what it left running
  return ended;
}

std::vector<std::string> EnvironmentWithout(std::initializer_list<const char*> names,
                                            std::initializer_list<std::string> settings) {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    bool dropped = false;
    for (const char* drop : names) dropped = dropped || name == drop;
    // A setting replaces the inherited entry of its name: with "A=1" given, an inherited "A=0" is
    // dropped and "A=1" appended below.
    for (const std::string& setting : settings) {
      dropped = dropped || name == setting.substr(0, setting.find('='));
    }
    if (!dropped) environment.push_back(text);
  }
  environment.insert(environment.end(), settings.begin(), settings.end());
  return environment;
}

// A child that never started, timed out or died by a signal gives -1, which no real exit code (0
// to 255) can equal.
int ExitCodeOf(const Ended& ended) {
  return ended.started && !ended.timedOut && WIFEXITED(ended.status) ? WEXITSTATUS(ended.status)
                                                                     : -1;
}

// A file that cannot be opened reads as empty text, just like an empty one.
std::string ReadTextFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}
