// Fuzz target: a whole file job on an arbitrary source, with include files,
// blocks, metatags, conditionals and templates all reachable. Runs in a
// scratch directory, in a sandboxed run: no command runs and nothing
// outside the directory can be deleted. Checks that nothing leaks: no
// tracked block, no temporary file.
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/job.h"
#include "driver/run.h"
#include "markup/task.h"
#include "options/option.h"
#include "platform/cwd.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/suballoc.h"
#include "tags/include.h"
#include "tags/opttag.h"
#include "vars/varstore.h"

static void WriteFile(const char* name, const char* text) {
  FILE* file = std::fopen(name, "wb");
  if (file == nullptr) std::abort();
  std::fputs(text, file);
  std::fclose(file);
}

static bool IsDirectoryEmpty(const char* name) {
  DIR* directory = opendir(name);
  if (directory == nullptr) std::abort();
  bool empty = true;
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
      empty = false;
  }
  closedir(directory);
  return empty;
}

static char scratch[] = "/tmp/wox-fuzz-task-XXXXXX";

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path);
}

// The scratch directory, and all the pages made in it, go when the fuzzer
// ends.
static void RemoveScratch() { nftw(scratch, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS); }

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (mkdtemp(scratch) == nullptr || chdir(scratch) != 0) std::abort();
  ForgetCurrentDirectory();
  std::atexit(RemoveScratch);
  if (mkdir("tmp", 0700) != 0 || mkdir("inc", 0700) != 0) std::abort();
  setenv("TEMP", "tmp", 1);
  WriteFile("inc/part.inc", "<SET P=1>part ${P} <USE P><IF P>yes<ELSE>no</IF>\n");
  WriteFile("self.inc", "<FILE INCLUDE=self.inc>");
  WriteFile("page.tpl", "<FILE NAME>|<FILE TIME>|<FILE DATE=\"%Y\">\n</BODY>\n");
  WriteFile("logo.gif", "GIF89a\x78\x00\x3c\x00");
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* source = std::fopen("in.src", "wb");
  if (source == nullptr) std::abort();
  std::fwrite(data, 1, size, source);
  std::fclose(source);

  InitializeMemoryPool();
  // Every input starts from a fresh run: nothing of the last one carries over.
  ProgramRun run;
  if (!StartProgramRun(&run)) std::abort();
  run.context.sandboxed = true;
  SetIncludeSearchPath(&run.context, "inc");
  Task options = OutermostTask(&run.context, nullptr, nullptr, nullptr, nullptr, nullptr);
  ParseOptionText(&run.context.options, "-NODEPEND -QUIET", ApplyOptionChange, &options);
  ProcessSourceFile(&run, "in.src", "out.htm");
  EndProgramRun(&run);
  if (GetReservedPool()->head != nullptr) std::abort();  // a leak
  if (!IsDirectoryEmpty("tmp")) std::abort();            // a temporary file left behind
  ReleaseMemoryPool();
  return 0;
}
