// Dependency files. The file is written like a page, under a temporary name
// that takes its place when complete, with LF line ends whatever EOL says:
// it is read by build tools, not browsers.
#include "driver/depfile.h"

#include <cstring>

#include "markup/inputs.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/identity.h"

static constexpr size_t DEPFILE_NAME_SIZE = 8192;

int EscapeDepfileName(const char* name, char* escaped, size_t size) {
  size_t length = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = *p == '\\' ? '/' : *p;
    bool backslash = c == ' ' || c == '\t' || c == '#' || c == ':';
    size_t needed = (backslash || c == '$') ? 2 : 1;
    if (length + needed >= size) return 0;
    if (backslash) escaped[length++] = '\\';
    if (c == '$') escaped[length++] = '$';
    escaped[length++] = c;
  }
  escaped[length] = '\0';
  return 1;
}

struct DepfileWriter {
  TextFile* file;
  bool fits;
};

// One prerequisite, on a line of its own after a backslash.
static void WritePrerequisite(const char* name, void* data) {
  auto* writer = static_cast<DepfileWriter*>(data);
  char escaped[DEPFILE_NAME_SIZE];
  if (!EscapeDepfileName(name, escaped, sizeof escaped)) {
    writer->fits = false;
    return;
  }
  static constexpr char CONTINUATION[] = " \\\n  ";
  PutFileText(writer->file, CONTINUATION, sizeof CONTINUATION - 1);
  PutFileText(writer->file, escaped, std::strlen(escaped));
}

int WriteDepfile(const char* depfileName, const char* outputName, const char* defaultFile,
                 const InputList* inputs) {
  char target[DEPFILE_NAME_SIZE];
  TextFile file;
  if (!EscapeDepfileName(outputName, target, sizeof target) ||
      !OpenOutputFile(depfileName, depfileName, &file)) {
    HostPrint("%s: unable to open dependency file \"%s\" for writing\n", PROGRAM_NAME, depfileName);
    return 0;
  }
  SetLineEnds(&file, 0);
  DepfileWriter writer = {&file, true};
  PutFileText(&file, target, std::strlen(target));
  PutFileChar(&file, ':');
  if (defaultFile != nullptr && defaultFile[0] != '\0') WritePrerequisite(defaultFile, &writer);
  VisitInputs(inputs, WritePrerequisite, &writer);
  PutFileChar(&file, '\n');
  int error = 0;
  if (!writer.fits) {
    CloseOutputFile(&file, 0, 0, &error);
    HostPrint("%s: a name is too long for dependency file \"%s\"\n", PROGRAM_NAME, depfileName);
    return 0;
  }
  if (!CloseOutputFile(&file, 1, 0, &error)) {
    HostPrint("%s: unable to write file \"%s\": %s\n", PROGRAM_NAME, depfileName,
              HostErrorText(error));
    return 0;
  }
  return 1;
}
