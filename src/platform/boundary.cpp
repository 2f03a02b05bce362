// The walk behind FindTreeExit: a position (an absolute name, resolved so
// far) and the text still to walk, a link's target put in front of the
// rest as the kernel does. Parts that do not exist are walked as text.
#include "platform/boundary.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/cwd.h"
#include "platform/place.h"

// As many links as the kernel follows for one name before ELOOP.
constexpr unsigned MOST_LINKS = 40;

struct Walk {
  char position[BOUNDARY_NAME_SIZE];  // "" stands for the root
  size_t positionLength;
  char pending[BOUNDARY_NAME_SIZE];
  size_t next;     // where the next part of pending starts
  unsigned links;  // links walked through
  bool expanded;   // a target was put in: pending is no longer the name's text
  bool asText;     // no part is looked at: "." and ".." are taken as text
};

// The name into pending, in the host's form ('\' read as '/').
static bool TakeName(Walk* walk, const char* name) {
  size_t length = std::strlen(name);
  if (length >= sizeof walk->pending) return false;
  for (size_t i = 0; i <= length; ++i) walk->pending[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}

static bool StartWalk(Walk* walk, const char* name, bool asText) {
  if (!TakeName(walk, name)) return false;
  walk->positionLength = 0;
  walk->position[0] = '\0';
  if (walk->pending[0] != '/') {
    if (!CopyCurrentDirectory(walk->position, sizeof walk->position)) return false;
    walk->positionLength = std::strlen(walk->position);
    if (walk->positionLength == 1) walk->position[--walk->positionLength] = '\0';
  }
  walk->next = 0;
  walk->links = 0;
  walk->expanded = false;
  walk->asText = asText;
  return true;
}

static bool NextPart(Walk* walk, const char** part, size_t* length) {
  while (walk->pending[walk->next] == '/') ++walk->next;
  if (walk->pending[walk->next] == '\0') return false;
  *part = walk->pending + walk->next;
  *length = std::strcspn(*part, "/");
  walk->next += *length;
  return true;
}

static bool AtEnd(const Walk* walk) {
  return walk->pending[walk->next + std::strspn(walk->pending + walk->next, "/")] == '\0';
}

static void StepUp(Walk* walk) {
  while (walk->positionLength > 0 && walk->position[walk->positionLength - 1] != '/') {
    --walk->positionLength;
  }
  if (walk->positionLength > 0) --walk->positionLength;
  walk->position[walk->positionLength] = '\0';
}

static bool StepInto(Walk* walk, const char* part, size_t length) {
  if (walk->positionLength + 1 + length >= sizeof walk->position) return false;
  walk->position[walk->positionLength++] = '/';
  std::memcpy(walk->position + walk->positionLength, part, length);
  walk->positionLength += length;
  walk->position[walk->positionLength] = '\0';
  return true;
}

static const char* PositionName(const Walk* walk) {
  return walk->positionLength > 0 ? walk->position : "/";
}

// Walks the link's target next, in place of the link, before the rest.
static bool ExpandLink(Walk* walk, size_t linkStart, const char* target) {
  if (++walk->links > MOST_LINKS) return false;
  char rest[BOUNDARY_NAME_SIZE];
  std::strcpy(rest, walk->pending + walk->next);
  int length = std::snprintf(walk->pending, sizeof walk->pending, "%s/%s", target, rest);
  if (length < 0 || static_cast<size_t>(length) >= sizeof walk->pending) return false;
  walk->next = 0;
  walk->expanded = true;
  walk->positionLength = target[0] == '/' ? 0 : linkStart;
  walk->position[walk->positionLength] = '\0';
  return true;
}

static bool WalkName(const char* name, bool asText, const char* root, TreeExit* exit,
                     char* resolved);

// A link met while walking a name: whether its target, resolved, leads out
// of the tree from inside it; noted as the innermost so far when it does.
static void NoteLink(const Walk* walk, size_t linkStart, const char* target, const char* root,
                     TreeExit* exit) {
  char parent[BOUNDARY_NAME_SIZE];
  std::memcpy(parent, walk->position, linkStart);
  parent[linkStart] = '\0';
  char reached[BOUNDARY_NAME_SIZE];
  if (!IsWithinDirectory(linkStart > 0 ? parent : "/", root) ||
      !WalkName(walk->position, false, nullptr, nullptr, reached) ||
      IsWithinDirectory(reached, root)) {
    return;
  }
  exit->throughLink = true;
  exit->linkIsName = !walk->expanded && AtEnd(walk);
  const char* link = walk->position;
  size_t linkLength = walk->positionLength;
  if (!walk->expanded) {
    link = walk->pending;
    linkLength = walk->next;
  }
  std::memcpy(exit->link, link, linkLength);
  exit->link[linkLength] = '\0';
  std::strcpy(exit->target, target);
}

// Resolves the name into resolved, noting the links that lead out of the
// root when an exit is given; false when it does not fit or loops.
static bool WalkName(const char* name, bool asText, const char* root, TreeExit* exit,
                     char* resolved) {
  Walk walk;
  if (!StartWalk(&walk, name, asText)) return false;
  bool missing = asText;
  const char* part;
  size_t length;
  while (NextPart(&walk, &part, &length)) {
    if (length == 1 && part[0] == '.') continue;
    if (length == 2 && part[0] == '.' && part[1] == '.') {
      StepUp(&walk);
      continue;
    }
    size_t linkStart = walk.positionLength;
    if (!StepInto(&walk, part, length)) return false;
    struct stat info;
    if (missing) continue;
    if (lstat(walk.position, &info) != 0) {
      missing = true;
      continue;
    }
    if (!S_ISLNK(info.st_mode)) continue;
    char target[BOUNDARY_NAME_SIZE];
    ssize_t count = readlink(walk.position, target, sizeof target - 1);
    if (count <= 0) return false;
    target[count] = '\0';
    if (exit != nullptr) NoteLink(&walk, linkStart, target, root, exit);
    if (!ExpandLink(&walk, linkStart, target)) return false;
  }
  std::strcpy(resolved, PositionName(&walk));
  return true;
}

// Whether the name is a symlink that reaches no file; its target then.
static bool ReachesNothing(const char* name, bool walked, const char* resolved, char* target) {
  Walk walk;
  if (!TakeName(&walk, name)) return false;
  struct stat info;
  if (lstat(walk.pending, &info) != 0 || !S_ISLNK(info.st_mode)) return false;
  if (walked && stat(resolved, &info) == 0) return false;
  ssize_t count = readlink(walk.pending, target, BOUNDARY_NAME_SIZE - 1);
  if (count <= 0) return false;
  target[count] = '\0';
  return true;
}

void FindTreeExit(const char* name, const char* root, TreeExit* exit) {
  exit->outsideAsText = false;
  exit->throughLink = false;
  exit->linkIsName = false;
  exit->reachesNothing = false;
  char resolved[BOUNDARY_NAME_SIZE];
  if (!WalkName(name, true, nullptr, nullptr, resolved)) return;
  if (!IsWithinDirectory(resolved, root)) {
    exit->outsideAsText = true;
    return;
  }
  TreeExit found = *exit;
  bool walked = WalkName(name, false, root, &found, resolved);
  if (walked) *exit = found;
  if (!exit->throughLink) {
    exit->reachesNothing = ReachesNothing(name, walked, resolved, exit->target);
  }
}
