// FILE INCLUDE. The name as written is tried first, then each directory of
// the search path from left to right; the including file's own directory
// is tried only in a site run, and there before all of them.
#include "tags/include.h"

#include <cstdio>
#include <cstring>

#include "markup/filecache.h"
#include "markup/html.h"
#include "markup/inputs.h"
#include "markup/sitenames.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/identity.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/replay.h"
#include "tags/taskloop.h"
#include "vars/varstore.h"

// The name an include was opened under, as its message shows it.
constexpr size_t INCLUDE_NAME_SHOWN = 64;
// A name found along the path is held whole: a cut name could open
// another file.
constexpr size_t INCLUDE_NAME_SIZE = INCLUDE_PATH_SIZE + 256;

void SetIncludeSearchPath(RunContext* run, const char* path) {
  StringCopy(run->includeSearchPath, path, sizeof run->includeSearchPath);
}

// Builds entry + '/' (when the entry has no separator at its end) + name:
// the host's separator, which messages show as it is.
static int BuildCandidate(const char* entry, const char* name, char* result, size_t size) {
  size_t entryLength = std::strlen(entry);
  bool separator = entry[entryLength - 1] == '/' || entry[entryLength - 1] == '\\';
  size_t needed = entryLength + (separator ? 0 : 1) + std::strlen(name);
  if (needed >= size) return 0;
  StringCopy(result, entry, size);
  if (!separator) result[entryLength++] = '/';
  StringCopy(result + entryLength, name, size - entryLength);
  return 1;
}

int FindIncludeFile(const RunContext* run, const char* name, char* result, size_t size) {
  if (run->includeSearchPath[0] == '\0') return 0;
  char* path = DuplicateString(run->includeSearchPath);
  if (path == nullptr) {
    HostPrint("%s: unable to allocate temporary buffer for include path (out of memory?)\n",
              PROGRAM_NAME);
    return 0;
  }
  int found = 0;
  StringTokenizer tokenizer;
  for (char* entry = StringFirstToken(&tokenizer, path, ";"); entry != nullptr && !found;
       entry = StringNextToken(&tokenizer)) {
    // An empty entry (";;", or ';' at either end) names no directory.
    if (entry[0] == '\0' || !BuildCandidate(entry, name, result, size)) continue;
    char* converted = ConvertDirDelimiter(result);
    if (converted != nullptr && FileExists(converted)) {
      StringCopy(result, converted, size);
      found = 1;
    }
    FreeMemory(converted, "wox");
  }
  FreeMemory(path, "wox");
  return found;
}

// A site run's first try: the name beside the including file. 1 opened,
// 0 not (nothing to try, or no such file), -1 out of memory (reported).
static int OpenBesideIncluding(Task* task, const char* name, TextFile* file, char* shownName) {
  char* beside = nullptr;
  int made = NameBesideNamingFile(task->run, task->infile, name, &beside);
  if (made < 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for expansion");
    return -1;
  }
  int opened = made > 0 && OpenCachedFile(&task->run->fileCache, beside, beside, file);
  if (opened) StringCopy(shownName, beside, INCLUDE_NAME_SHOWN);
  FreeMemory(beside, "wox");
  return opened;
}

// Opens the include, from the file cache while it is unchanged.
static int OpenIncludeFile(Task* task, const char* name, TextFile* file, char* shownName) {
  int beside = OpenBesideIncluding(task, name, file, shownName);
  if (beside != 0) return beside > 0;
  if (OpenCachedFile(&task->run->fileCache, name, name, file)) {
    StringCopy(shownName, name, INCLUDE_NAME_SHOWN);
    return 1;
  }
  char found[INCLUDE_NAME_SIZE];
  if (!FindIncludeFile(task->run, name, found, sizeof found)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to open include file \"%s\"", name);
    return 0;
  }
  if (!OpenCachedFile(&task->run->fileCache, found, found, file)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to open include file \"%s\"", found);
    return 0;
  }
  StringCopy(shownName, found, INCLUDE_NAME_SHOWN);
  return 1;
}

static int RunInclude(Task* task, TextFile* file, VarStore* store, const char* shownName) {
  Task child = ChildTask(task, file, store);
  PrintMessage(task, MSG_INFO, task->infile, "including file \"%s\"", shownName);
  char what[INCLUDE_NAME_SHOWN + 16];
  std::snprintf(what, sizeof what, "include file \"%s\"", shownName);
  return ProcessNestedTask(task, &child, what);
}

MarkupResult HandleFileInclude(Task* task, Markup* markup) {
  const char* name = MarkupAttributeValue(markup, "INCLUDE");
  if (name == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "include filename not specified");
    return MARKUP_ERROR;
  }
  TextFile file;
  char shownName[INCLUDE_NAME_SHOWN];
  if (!OpenIncludeFile(task, name, &file, shownName)) return MARKUP_ERROR;
  // Refused unread: its own tags are never seen, the page's next ones are.
  if (!AdmitPageFile(task, &file)) {
    CloseFile(&file);
    return DISCARD_MARKUP;
  }
  if (IsOutputOf(&file, task->outfile)) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "include file \"%s\" is the output file, not processed", shownName);
    CloseFile(&file);
    return MARKUP_ERROR;
  }
  int result;
  if (markup->attributeCount < 2) {
    result = RunInclude(task, &file, task->varStore, shownName);
  } else {
    VarStore context;
    int filled = FillLocalContext(&context, markup, 1);
    if (filled <= 0) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   filled == 0 ? "unable to initialize context for include file"
                               : "unable to add variable to context for include file");
      CloseFile(&file);
      return MARKUP_ERROR;
    }
    PushVariableStoreContext(task->varStore, &context);
    result = RunInclude(task, &file, &context, shownName);
    PopVariableStoreContext(&context);
    DestroyVariableStore(&context);
  }
  CloseFile(&file);
  return result ? DISCARD_MARKUP : MARKUP_ERROR;
}
