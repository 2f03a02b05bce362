// Running a check as an ordinary user: root may read and write any file, so
// a check of what happens when permission is denied runs, when the tests
// run as root, as another user over files given to that user.
#pragma once

#include <sys/types.h>

#include <string>

struct OrdinaryUser {
  uid_t uid;
  gid_t gid;
};

// The user of that name and its group; false, with why, when it is unknown.
bool FindUser(const char* name, OrdinaryUser* user, std::string* why);

// Gives the tree and everything in it to the user (a symlink itself, not
// its target); false, with why, at the first that cannot be given.
bool GiveTreeTo(const std::string& path, const OrdinaryUser& user, std::string* why);

// Becomes the user, with its group and no other groups; 0 on success, else
// the system's reason. For a child process: it cannot be undone.
int BecomeUser(const OrdinaryUser& user);

// Runs the check in a child process that becomes the user, in the current
// directory. The check gives "" when it holds, else what failed; so does
// this, or why the child could not run it.
std::string RunAsUser(const OrdinaryUser& user, std::string (*check)());
