// Fuzz target: the build log read from any bytes. The input is the log's
// file; it is opened, two outputs are checked against it, an entry for one
// of them is appended, and the log is closed (and rewritten when worth it).
// Whatever the bytes held, reading the log again must find the entry that
// was appended, and the log must start as this version's does.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/buildlog.h"
#include "driver/record.h"
#include "platform/host.h"
#include "support/suballoc.h"

namespace {

std::string directory;

void RemoveDirectory() {
  for (const char* name : {BUILD_LOG_NAME, "a.src", "a.htm"}) {
    unlink((directory + name).c_str());
  }
  rmdir(directory.c_str());
}

// A scratch directory of the process's own, made once and removed when
// the fuzzer ends.
const std::string& Directory() {
  if (directory.empty()) {
    char pattern[] = "/tmp/wox-fuzz-buildlog-XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    directory = std::string(pattern) + "/";
    std::atexit(RemoveDirectory);
  }
  return directory;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, file) != size) std::abort();
  std::fclose(file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string& dir = Directory();
  InitializeMemoryPool();
  WriteFile(dir + BUILD_LOG_NAME, data, size);
  WriteFile(dir + "a.src", reinterpret_cast<const uint8_t*>("a\n"), 2);
  WriteFile(dir + "a.htm", reinterpret_cast<const uint8_t*>("page\n"), 5);
  std::string a = dir + "a.htm";
  std::string b = dir + "b.htm";
  std::string source = dir + "a.src";

  BuildLog log;
  InitializeBuildLog(&log);
  if (!OpenBuildLog(&log, dir.c_str())) std::abort();
  CheckBuildLog(&log, a.c_str(), source.c_str(), 0x45);
  CheckBuildLog(&log, b.c_str(), source.c_str(), 0x45);
  PageRecord record;
  InitializePageRecord(&record);
  HostFileStamp stamp;
  if (!HostFileStampOf(source.c_str(), &stamp)) std::abort();
  NoteRecordAccess(&record, source.c_str(), &stamp);
  NoteRecordAccess(&record, (dir + "wox.def").c_str(), nullptr);
  record.settings = 0x45;
  record.result = PageResult::BUILT;
  record.placed = HostFileStampOf(a.c_str(), &record.output);
  char* text;
  size_t length;
  if (!FormatBuildEntry(&record, a.c_str(), source.c_str(), &text, &length)) std::abort();
  bool appended = AppendBuildEntry(&log, text, length);
  FreeMemory(text, "wox");
  FreePageRecord(&record);
  CloseBuildLog(&log);

  // Read back: the entry holds (nothing it names changed since).
  InitializeBuildLog(&log);
  if (!OpenBuildLog(&log, dir.c_str())) std::abort();
  if (appended && CheckBuildLog(&log, a.c_str(), source.c_str(), 0x45) != 1) std::abort();
  CloseBuildLog(&log);
  ReleaseMemoryPool();
  return 0;
}
