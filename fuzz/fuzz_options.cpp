// Fuzz target: option words and response-file lines. Each input line is
// split as a response-file line (its options applied, its names taken) and
// also handed whole to the option parser as a command-line argument.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "driver/run.h"
#include "markup/task.h"
#include "options/option.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/suballoc.h"
#include "tags/opttag.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  InitializeMemoryPool();
  // Every input starts from a fresh run.
  ProgramRun run;
  if (!StartProgramRun(&run)) std::abort();
  Task options = OutermostTask(&run.context, nullptr, nullptr, nullptr, nullptr, nullptr);
  std::string input(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= input.size()) {
    size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    line = line.substr(0, std::strlen(line.c_str())).substr(0, RESPONSE_LINE_LENGTH);
    std::string copy = line;
    const char* first;
    const char* second;
    ReadResponseWords(&run, nullptr, copy.data(), &first, &second);
    ParseOptionText(&run.context.options, line.c_str(), ApplyOptionChange, &options);
    start = end + 1;
  }
  EndProgramRun(&run);
  if (GetReservedPool()->head != nullptr) std::abort();
  ReleaseMemoryPool();
  return 0;
}
