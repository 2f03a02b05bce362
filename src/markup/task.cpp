// The run's state at its start, and the tasks of its passes.
#include "markup/task.h"

#include <cstdarg>

#include "markup/textfile.h"
#include "platform/host.h"
#include "support/strings.h"

void InitializeRunContext(RunContext* run) {
  InitializeMessageLog(&run->messages);
  run->options.current = nullptr;
  InitializeMarkupSyntax(&run->syntax);
  run->globalStore.buckets = nullptr;
  run->includeSearchPath[0] = '\0';
  run->openBlocks = 0;
  run->metatagNames = 0;
  for (uint64_t& word : run->replacedElements) word = 0;
  run->textReferences.count = 0;
  run->ifNames.tested = nullptr;
  run->ifNames.count = 0;
  run->ifNames.capacity = 0;
  run->ifNames.declaring = false;
  run->ifNames.incomplete = false;
  run->tempDirectory[0] = '\0';
  if (!HostResolvePath(".", run->treeRoot, sizeof run->treeRoot)) run->treeRoot[0] = '\0';
  run->treeNamed = false;
  CopyStringCut(run->startDirectory, run->treeRoot, sizeof run->startDirectory);
  run->outputRoot[0] = '\0';
  run->siteRoot[0] = '\0';
  run->pageRefusals = 0;
  InitializeFileCache(&run->fileCache);
  // No slot is touched before it holds a measure: a one-page run never
  // pays for the pages of the ring.
  run->imageMeasures.filled = 0;
  run->imageMeasures.next = 0;
  run->sandboxed = false;
}

Task OutermostTask(RunContext* run, TextFile* input, TextFile* output, VarStore* store,
                   const char* sourceFilename, VarStore* altTextStore) {
  Task task = {input, output, store, sourceFilename, run, altTextStore, 0, nullptr, 0, nullptr};
  return task;
}

Task ChildTask(Task* parent, TextFile* input, VarStore* store) {
  Task child = {input,
                parent->outfile,
                store,
                parent->sourceFilename,
                parent->run,
                parent->altTextStore,
                static_cast<uint16_t>(parent->depth + 1),
                parent->outermost != nullptr ? parent->outermost : parent,
                0,
                nullptr};
  return child;
}

// Most messages of a page are progress below the threshold: they go before
// their arguments are gathered.
void PrintMessage(const Task* task, uint16_t severity, const TextFile* file, const char* format,
                  ...) {
  if (severity < task->run->messages.threshold) return;
  va_list args;
  va_start(args, format);
  PrintFileMessageV(&task->run->messages, severity, file, format, args);
  va_end(args);
}
