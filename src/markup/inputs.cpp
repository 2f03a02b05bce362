// Safe mode's tree. Names are resolved by the host (symlinks, "." and "..")
// and compared with the tree's resolved root, so no spelling of a name and
// no link leads out of the tree. A refusal says which tree, and names the
// symlink that leads out when the name itself lies inside.
#include "markup/inputs.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/boundary.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/place.h"
#include "support/identity.h"
#include "support/strings.h"
#include "support/suballoc.h"

static constexpr size_t RESOLVED_SIZE = 4096;

bool IsSafeRun(const RunContext* run) { return IsOptionOn(&run->options, OPTION_FLAG_SAFE); }

int NameSafeTree(RunContext* run, const char* directory) {
  char inside[RESOLVED_SIZE];
  int length = std::snprintf(inside, sizeof inside, "%s/.", directory);
  errno = ENAMETOOLONG;
  // "DIR/." resolves only when DIR is a directory.
  char resolved[TREE_ROOT_SIZE];
  if (length > 0 && static_cast<size_t>(length) < sizeof inside &&
      HostResolvePath(inside, resolved, sizeof resolved)) {
    StringCopy(run->treeRoot, resolved, sizeof run->treeRoot);
    run->treeNamed = true;
    return 1;
  }
  char shown[SHOWN_NAME_SIZE];
  ShowNameInMessage(directory, shown);
  HostPrint("%s: safe mode's tree \"%s\" is not a directory (%s); nothing is built\n", PROGRAM_NAME,
            shown, HostErrorText(errno));
  return 0;
}

// Whether a resolved name is the tree's root or lies below it.
static bool IsInsideTree(const RunContext* run, const char* resolved) {
  return IsWithinDirectory(resolved, run->treeRoot);
}

int AdmitInputFile(RunContext* run, const TextFile* file) {
  if (IsSafeRun(run)) {
    char resolved[RESOLVED_SIZE];
    if (!HostResolveOpenedPath(file->stream, file->filename, resolved, sizeof resolved) ||
        !IsInsideTree(run, resolved)) {
      return 0;
    }
  }
  return 1;
}

int AdmitInputName(const RunContext* run, const char* name) {
  if (!IsSafeRun(run)) return 1;
  // A name that reaches no file reads nothing: the tag reports it as usual.
  char resolved[RESOLVED_SIZE];
  if (!HostResolvePath(name, resolved, sizeof resolved)) return 1;
  return IsInsideTree(run, resolved);
}

const char* SafeOutputBounds(const RunContext* run) {
  return run->outputRoot[0] != '\0' ? run->outputRoot : run->treeRoot;
}

int AdmitOutputName(const RunContext* run, const char* name) {
  if (!IsSafeRun(run)) return 1;
  char resolved[RESOLVED_SIZE];
  return HostResolveOutputPath(name, resolved, sizeof resolved) &&
         IsWithinDirectory(resolved, SafeOutputBounds(run));
}

// A refusal as the messages show it: every name escaped, the link found
// by walking the name looked at, never by opening it.
struct Refusal {
  char name[SHOWN_NAME_SIZE];
  char tree[SHOWN_NAME_SIZE];
  char link[SHOWN_NAME_SIZE];
  char target[SHOWN_NAME_SIZE];
  bool throughLink;
  bool linkIsName;
  bool reachesNothing;
};

// Outputs have a tree of their own in site mode: the output tree.
static const char* TreeOfRole(const RunContext* run, const char* role) {
  bool output = std::strcmp(role, "output file") == 0 || std::strcmp(role, "dependency file") == 0;
  return output ? SafeOutputBounds(run) : run->treeRoot;
}

static void DescribeRefusal(const RunContext* run, const char* role, const char* shown,
                            const char* name, Refusal* refusal) {
  const char* tree = TreeOfRole(run, role);
  TreeExit exit;
  FindTreeExit(name, tree, &exit);
  ShowNameInMessage(shown, refusal->name);
  ShowNameInMessage(tree, refusal->tree);
  refusal->throughLink = !exit.outsideAsText && exit.throughLink;
  refusal->linkIsName = refusal->throughLink && exit.linkIsName;
  refusal->reachesNothing = !exit.outsideAsText && !exit.throughLink && exit.reachesNothing;
  if (refusal->throughLink) ShowNameInMessage(exit.link, refusal->link);
  if (refusal->throughLink || refusal->reachesNothing) {
    ShowNameInMessage(exit.target, refusal->target);
  }
}

int ReportOutsideTree(const RunContext* run, const char* role, const char* shown,
                      const char* name) {
  Refusal refusal;
  DescribeRefusal(run, role, shown, name, &refusal);
  if (refusal.reachesNothing) {
    // Only an output is refused for that: an input that reaches no file is
    // not read, and the tag reports it.
    HostPrint("%s: %s \"%s\" is a symlink to \"%s\", which reaches no file, refused in safe mode\n",
              PROGRAM_NAME, role, refusal.name, refusal.target);
  } else if (refusal.linkIsName) {
    HostPrint(
        "%s: %s \"%s\" is a symlink to \"%s\", outside the tree \"%s\", refused in safe mode\n",
        PROGRAM_NAME, role, refusal.name, refusal.target, refusal.tree);
  } else if (refusal.throughLink) {
    HostPrint(
        "%s: %s \"%s\" goes through the symlink \"%s\" to \"%s\", outside the tree \"%s\", "
        "refused in safe mode\n",
        PROGRAM_NAME, role, refusal.name, refusal.link, refusal.target, refusal.tree);
  } else {
    HostPrint("%s: %s \"%s\" lies outside the tree \"%s\", refused in safe mode\n", PROGRAM_NAME,
              role, refusal.name, refusal.tree);
  }
  return 0;
}

static void RefusePageInput(Task* task, const char* shown, const char* name) {
  Refusal refusal;
  DescribeRefusal(task->run, "file", shown, name, &refusal);
  if (refusal.linkIsName) {
    PrintMessage(
        task, MSG_ERROR, task->infile,
        "file \"%s\" is a symlink to \"%s\", outside the tree \"%s\", refused in safe mode",
        refusal.name, refusal.target, refusal.tree);
  } else if (refusal.throughLink) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "file \"%s\" goes through the symlink \"%s\" to \"%s\", outside the tree \"%s\", "
                 "refused in safe mode",
                 refusal.name, refusal.link, refusal.target, refusal.tree);
  } else {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "file \"%s\" lies outside the tree \"%s\", refused in safe mode", refusal.name,
                 refusal.tree);
  }
  CountPageRefusal(task);
}

int AdmitPageFile(Task* task, const TextFile* file) {
  if (AdmitInputFile(task->run, file)) return 1;
  RefusePageInput(task, file->name, file->filename);
  return 0;
}

int AdmitPageName(Task* task, const char* name) {
  if (AdmitInputName(task->run, name)) return 1;
  RefusePageInput(task, name, name);
  return 0;
}

void CountPageRefusal(Task* task) { ++task->run->pageRefusals; }

void ClearPageRefusals(RunContext* run) { run->pageRefusals = 0; }

bool HasPageRefusals(const RunContext* run) { return run->pageRefusals != 0; }
