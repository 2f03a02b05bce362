// Running a check as an ordinary user.
#include "common/user.h"

#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace fs = std::filesystem;

// Looks up an account's ids, hands a file tree over to them, and runs a check under them in a
// forked child. The tree has to be given away while the process still has the right to change
// owners, so GiveTreeTo comes before any switch of user. RunAsUser leaves the switch to its child,
// so the parent keeps its own ids and learns the outcome through a pipe.
bool FindUser(const char* name, OrdinaryUser* user, std::string* why) {
  const struct passwd* entry = getpwnam(name);
  if (entry == nullptr) {
    *why = std::string("no user \"") + name + "\" is known";
    return false;
  }
  *user = OrdinaryUser{entry->pw_uid, entry->pw_gid};
  return true;
}

static bool GiveOne(const fs::path& path, const OrdinaryUser& user, std::string* why) {
  if (lchown(path.c_str(), user.uid, user.gid) == 0) return true;
  *why = "cannot give " + path.string() + " to the user: " + std::strerror(errno);
  return false;
}

bool GiveTreeTo(const std::string& path, const OrdinaryUser& user, std::string* why) {
  if (!GiveOne(path, user, why)) return false;
  std::error_code ec;
  // Links to directories are not followed, so nothing outside the tree changes owner. A failed
  // open or step ends the loop through ec.
  for (auto entry = fs::recursive_directory_iterator(path, ec);
       !ec && entry != fs::recursive_directory_iterator(); entry.increment(ec)) {
    if (!GiveOne(entry->path(), user, why)) return false;
  }
  if (ec) *why = "cannot list " + path + ": " + ec.message();
  return !ec;
}

int BecomeUser(const OrdinaryUser& user) {
  // The user id goes last: once root is given up, the groups can no longer be changed.
  if (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0) return errno;
  return 0;
}

// In the child: becomes the user, runs the check and writes what it gives.
[[noreturn]] static void RunChild(const OrdinaryUser& user, std::string (*check)(), int out) {
  int reason = BecomeUser(user);
  std::string failure =
      reason != 0 ? std::string("cannot become the user: ") + std::strerror(reason) : check();
  size_t written = 0;
  while (written < failure.size()) {
    // A write may take only part of the text, so the next one starts after what was taken.
    ssize_t n = write(out, failure.data() + written, failure.size() - written);
    if (n <= 0) _exit(1);
    written += static_cast<size_t>(n);
  }
  // _exit skips the exit handlers and the stdio buffers copied from the parent.
  _exit(0);
}

std::string RunAsUser(const OrdinaryUser& user, std::string (*check)()) {
  int ends[2];
  if (pipe(ends) != 0) return std::string("cannot make a pipe: ") + std::strerror(errno);
  // Text still buffered at the fork would exist in both processes and could be printed twice.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = fork();
  if (child < 0) return std::string("cannot fork: ") + std::strerror(errno);
  if (child == 0) {
    close(ends[0]);
    RunChild(user, check, ends[1]);
  }
  // While the parent held this end open, read would never report the end of the data.
  close(ends[1]);
  std::string failure;
  char buffer[256];
  // The pipe is drained before waitpid, as a child with a text larger than the pipe holds would
  // block in write.
  for (ssize_t n; (n = read(ends[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    failure.append(buffer, static_cast<size_t>(n));
  }
  close(ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // This is the raw wait status: on Linux, exit code 1 shows as 256.
    failure += " (the check's process ended abnormally, status " + std::to_string(status) + ")";
  }
  return failure;
}
