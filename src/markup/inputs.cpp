// The inputs of a job and safe mode's tree. Names are resolved by the host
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

struct InputName {
  InputName* next;
  char name[1];  // as long as the name
};

static constexpr size_t RESOLVED_SIZE = 4096;

void StartInputList(InputList* list, bool recording) {
  list->first = list->last = nullptr;
  list->recording = recording;
}

void EndInputList(InputList* list) {
  for (InputName* name = list->first; name != nullptr;) {
    InputName* next = name->next;
    FreeMemory(name, "inputs");
    name = next;
  }
  list->first = list->last = nullptr;
  list->recording = false;
}

int NoteInput(InputList* list, const char* filename) {
  if (!list->recording) return 1;
  size_t length = std::strlen(filename);
  char hostName[RESOLVED_SIZE];
  if (length >= sizeof hostName) return 1;  // no such name reaches a file
  for (size_t i = 0; i <= length; ++i) hostName[i] = filename[i] == '\\' ? '/' : filename[i];
  for (const InputName* name = list->first; name != nullptr; name = name->next) {
    if (std::strcmp(name->name, hostName) == 0) return 1;
  }
  auto* record = static_cast<InputName*>(AllocMemory(sizeof(InputName) + length, "inputs"));
  if (record == nullptr) return 0;
  record->next = nullptr;
  std::memcpy(record->name, hostName, length + 1);
  if (list->last != nullptr) {
    list->last->next = record;
  } else {
    list->first = record;
  }
  list->last = record;
  return 1;
}

void VisitInputs(const InputList* list, void (*visit)(const char* name, void* data), void* data) {
  for (const InputName* name = list->first; name != nullptr; name = name->next) {
    visit(name->name, data);
  }
}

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
  NoteInput(&run->inputs, file->filename);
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
