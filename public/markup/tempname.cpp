// Temporary names in the run's temporary directory.
#include "markup/tempname.h"

#include <initializer_list>

#include "platform/host.h"
#include "support/strings.h"

// The directory of temporary files, chosen at the first call of the run
// and made absolute then, so that a later change of the current directory
// (a response file's directory form) does not move it.
static const char* TempDirectory(RunContext* run) {
  if (run->tempDirectory[0] != '\0') return run->tempDirectory;
  const char* chosen = nullptr;
  for (const char* variable : {"TEMP", "TMP", "TMPDIR"}) {
    chosen = HostGetEnv(variable);
    if (chosen != nullptr && chosen[0] != '\0') break;
    chosen = nullptr;
  }
  MakeAbsoluteName(chosen != nullptr ? chosen : "/tmp", run->tempDirectory,
                   sizeof run->tempDirectory);
  return run->tempDirectory;
}

int CreateTempFilename(RunContext* run, char* buffer, size_t size) {
  return HostCreateTempFile(TempDirectory(run), TEMP_FILE_PREFIX, buffer, size);
}

int MakeTempName(RunContext* run, char* buffer, size_t size) {
  return HostMakeTempName(TempDirectory(run), TEMP_FILE_PREFIX, buffer, size);
}
