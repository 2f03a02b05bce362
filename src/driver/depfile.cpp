// Dependency files. The file is written like a page, under a temporary name
// that takes its place when complete, with LF line ends whatever EOL says:
// it is read by build tools, not browsers.
#include "driver/depfile.h"

#include <cstdio>
#include <cstring>

#include "markup/inputs.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/identity.h"

static constexpr size_t DEPFILE_NAME_SIZE = 8192;

int GetDepfilePrefix(const char* startDirectory, char* prefix, size_t size) {
  char current[DEPFILE_NAME_SIZE];
  if (!HostResolvePath(".", current, sizeof current)) return 0;
  // The longest common run of whole components.
  size_t common = 0;
  for (size_t i = 0;; ++i) {
    char a = startDirectory[i];
    char b = current[i];
    if ((a == '/' || a == '\0') && (b == '/' || b == '\0')) common = i;
    if (a == '\0' || b == '\0' || a != b) break;
  }
  size_t length = 0;
  auto append = [&](const char* text, size_t count) {
    if (length + count >= size) return false;
    std::memcpy(prefix + length, text, count);
    length += count;
    return true;
  };
  // Up out of what is left of the start directory, then down into the rest.
  for (const char* p = startDirectory + common; *p != '\0'; ++p) {
    if (*p == '/' && p[1] != '\0' && !append("../", 3)) return 0;
  }
  const char* rest = current + common;
  if (*rest == '/') ++rest;
  size_t restLength = std::strlen(rest);
  if (restLength > 0 && (!append(rest, restLength) || !append("/", 1))) return 0;
  prefix[length] = '\0';
  return 1;
}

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
  const char* prefix;  // before each relative name
  bool fits;
};

// The name as the build tool sees it: behind the prefix unless absolute.
static int EscapeFromStart(const char* prefix, const char* name, char* escaped, size_t size) {
  char full[DEPFILE_NAME_SIZE];
  bool absolute = name[0] == '/' || name[0] == '\\';
  int length = std::snprintf(full, sizeof full, "%s%s", absolute ? "" : prefix, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof full) return 0;
  return EscapeDepfileName(full, escaped, size);
}

// One prerequisite, on a line of its own after a backslash.
static void WritePrerequisite(const char* name, void* data) {
  auto* writer = static_cast<DepfileWriter*>(data);
  char escaped[DEPFILE_NAME_SIZE];
  if (!EscapeFromStart(writer->prefix, name, escaped, sizeof escaped)) {
    writer->fits = false;
    return;
  }
  static constexpr char CONTINUATION[] = " \\\n  ";
  PutFileText(writer->file, CONTINUATION, sizeof CONTINUATION - 1);
  PutFileText(writer->file, escaped, std::strlen(escaped));
}

int WriteDepfile(const char* depfileName, const char* outputName, const char* defaultFile,
                 const InputList* inputs, const char* prefix) {
  char target[DEPFILE_NAME_SIZE];
  TextFile file;
  if (!EscapeFromStart(prefix, outputName, target, sizeof target) ||
      !OpenOutputFile(depfileName, depfileName, &file)) {
    HostPrint("%s: unable to open dependency file \"%s\" for writing\n", PROGRAM_NAME, depfileName);
    return 0;
  }
  SetLineEnds(&file, 0);
  DepfileWriter writer = {&file, prefix, true};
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
