// The dependency check. Times are compared as 64-bit seconds; equal times
// count as up to date. Only markup between the program's own delimiters is
// examined, and no macro is expanded.
#include "driver/depend.h"

#include <cstdio>

#include "driver/banner.h"
#include "markup/html.h"
#include "markup/reader.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/host.h"
#include "support/strings.h"
#include "support/suballoc.h"

constexpr size_t SCAN_NAME_SIZE = 128;

// Number of ScanFile calls now in progress. CheckDependencies, ScanFile and CheckMarkup call one
// another in a ring, so a file that includes itself would recurse without end if nothing counted
// the levels.
static unsigned scanDepth = 0;

// Gives 1 for up to date, 0 for rebuild and -1 for failure. A missing output only means rebuild,
// but a source without a status is a failure. With the source at 100, an output at 100 gives 1 and
// one at 99 gives 0.
int CompareFileTimes(const char* sourceName, const char* outputName) {
  if (!IsOptionEnabled("DEPEND")) return 0;
  char* source = ConvertDirDelimiter(sourceName);
  char* output = ConvertDirDelimiter(outputName);
  int result;
  HostFileStatus sourceStatus;
  HostFileStatus outputStatus;
  if (source == nullptr || output == nullptr || !HostFileStatusOf(source, &sourceStatus)) {
    result = -1;
  } else if (!HostFileStatusOf(output, &outputStatus)) {
    result = 0;
  } else {
    result = sourceStatus.modified <= outputStatus.modified ? 1 : 0;
  }
  FreeMemory(source, "wox");
  FreeMemory(output, "wox");
  return result;
}

// What one markup of a scanned file says: 1 up to date so far, 0 rebuild,
// -1 failed. A markup that cannot be parsed says nothing.
static int CheckMarkup(const char* text, const char* outputName) {
  Markup markup;
  if (!PlaintextToMarkup(text, &markup)) return 1;
  int finding = 1;
  const char* dependency = nullptr;
  const char* image = nullptr;
  if (IsMarkupTag(&markup, "FILE")) {
    dependency = MarkupAttributeValue(&markup, "INCLUDE");
    // TEMPLATE counts only when the tag has no INCLUDE.
    if (dependency == nullptr) dependency = MarkupAttributeValue(&markup, "TEMPLATE");
  } else if (IsMarkupTag(&markup, "IMG")) {
    image = MarkupAttributeValue(&markup, "SRC");
  } else if (IsMarkupTag(&markup, "OPT") && IsAttributeInMarkup(&markup, "NODEPEND")) {
    finding = 0;
  }
  if (dependency != nullptr) {
    // The nested file is held against the same final output, not against the file that names it.
    finding = CheckDependencies(dependency, outputName);
  } else if (image != nullptr && FileExists(image)) {
    // An image is compared but never scanned. One that does not exist is passed over, since the
    // comparison would return -1 for it and fail the whole check.
    finding = CompareFileTimes(image, outputName);
  }
  DestroyMarkupStruct(&markup);
  return finding;
}

// Stops at the first finding other than 1, so markup after it is not read; reaching the end of the
// file leaves 1.
static int ScanFile(const char* sourceName, const char* outputName) {
  char displayName[SCAN_NAME_SIZE];
  std::snprintf(displayName, sizeof displayName, "Dependency check for %s", sourceName);
  TextFile file;
  if (!OpenFile(displayName, sourceName, "r", &file)) {
    HostPrint("%s: unable to open file \"%s\" for reading while checking dependencies\n",
              PROGRAM_NAME, sourceName);
    return -1;
  }
  int result = 1;
  for (;;) {
    char* text = nullptr;
    uint16_t kind = 0;
    int read = ReadNextMarkup(&file, nullptr, &text, &kind);
    if (read == 0) break;
    if (read < 0) {
      result = -1;
      break;
    }
    int finding = (kind & MARKUP_TYPE_WOX) ? CheckMarkup(text, outputName) : 1;
    FreeMemory(text, "wox");
    if (finding != 1) {
      result = finding;
      break;
    }
  }
  CloseFile(&file);
  return result;
}

int CheckDependencies(const char* sourceName, const char* outputName) {
  if (!IsOptionEnabled("DEPEND")) return 0;
  int result = CompareFileTimes(sourceName, outputName);
  if (result < 0) {
    HostPrint("%s: unable to get file information for file \"%s\"\n", PROGRAM_NAME, sourceName);
    return -1;
  }
  // Returning before the scan saves opening a file whose own time already forces a rebuild.
  if (result == 0) return 0;
  if (scanDepth >= MAX_DEPENDENCY_DEPTH) {
    HostPrint(
        "%s: dependency check of \"%s\" nested more than %u files deep "
        "(do files include one another?)\n",
        PROGRAM_NAME, sourceName, MAX_DEPENDENCY_DEPTH);
    return -1;
  }
  // Raised and lowered around this one call, so the count is back at its old value whatever the
  // scan returns.
  ++scanDepth;
  result = ScanFile(sourceName, outputName);
  --scanDepth;
  return result;
}
