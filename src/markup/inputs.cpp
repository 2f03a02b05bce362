// Safe mode's tree. Names are resolved by the host
// (symlinks, "." and "..") and compared with the tree's resolved root, so
// no spelling of a name and no link leads out of the tree.
#include "markup/inputs.h"

#include <cstring>

#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/host.h"
#include "platform/place.h"
#include "support/strings.h"
#include "support/suballoc.h"

static constexpr size_t RESOLVED_SIZE = 4096;

bool IsSafeRun(const RunContext* run) { return IsOptionEnabled(&run->options, "SAFE") != 0; }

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

int AdmitOutputName(const RunContext* run, const char* name) {
  if (!IsSafeRun(run)) return 1;
  char resolved[RESOLVED_SIZE];
  return HostResolveOutputPath(name, resolved, sizeof resolved) && IsInsideTree(run, resolved);
}

static void RefusePageInput(Task* task, const char* name) {
  PrintMessage(task, MSG_ERROR, task->infile,
               "file \"%s\" lies outside the directory tree of the run, refused in safe mode",
               name);
}

int AdmitPageFile(Task* task, const TextFile* file) {
  if (AdmitInputFile(task->run, file)) return 1;
  RefusePageInput(task, file->name);
  return 0;
}

int AdmitPageName(Task* task, const char* name) {
  if (AdmitInputName(task->run, name)) return 1;
  RefusePageInput(task, name);
  return 0;
}
