// The dependency check. Times are compared to the nanosecond, as the file
// system keeps them: an include saved in the same second as the page was
// built, but after it, makes the page out of date. Equal times count as up
// to date. Only markup between the program's own delimiters is
// examined, and no macro is expanded: a name the scan cannot follow makes
// the output out of date, never a failed job nor a skipped rebuild.
#include "driver/depend.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/banner.h"
#include "markup/filecache.h"
#include "markup/html.h"
#include "markup/inputs.h"
#include "markup/reader.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"

constexpr size_t SCAN_NAME_SIZE = 128;

int CompareFileTimes(const RunContext* run, const char* sourceName, const char* outputName) {
  if (!IsOptionEnabled(&run->options, "DEPEND")) return 0;
  char* source = ConvertDirDelimiter(sourceName);
  char* output = ConvertDirDelimiter(outputName);
  int result;
  HostFileStamp sourceStatus;
  HostFileStamp outputStatus;
  if (source == nullptr || output == nullptr || !HostFileStampOf(source, &sourceStatus)) {
    result = -1;
  } else if (!HostFileStampOf(output, &outputStatus) || !outputStatus.regular) {
    // No output yet, or one that holds no page (a device, a pipe).
    result = 0;
  } else {
    result = sourceStatus.modified <= outputStatus.modified ? 1 : 0;
  }
  FreeMemory(source, "wox");
  FreeMemory(output, "wox");
  return result;
}

// What a name taken from the scanned file says about the output, as
// CompareFileTimes: 1 up to date, 0 rebuild. The scan expands no macros, so
// a name with a '$' may stand for another file: it cannot be followed. Nor
// can a file that is not found under its name (a missing picture, which may
// be on another server, is passed over). Either makes the output out of
// date, with a message saying which name; the build then resolves it, or
// reports it.
static int CompareNamedFile(RunContext* run, TextFile* file, const char* name,
                            const char* outputName, bool mustExist) {
  if (std::strchr(name, '$') != nullptr) {
    PrintFileMessage(&run->messages, MSG_INFO, file,
                     "\"%s\" is named through a macro, so the output is rebuilt", name);
    return 0;
  }
  int finding = CompareFileTimes(run, name, outputName);
  if (finding >= 0) return finding;
  if (!mustExist) return 1;
  PrintFileMessage(&run->messages, MSG_INFO, file,
                   "\"%s\" is not found as written, so the output is rebuilt", name);
  return 0;
}

// The files one markup names: a file it pulls in (scanned in turn), or a
// file whose contents or status it shows (compared only).
struct MarkupDependency {
  const char* included;  // FILE INCLUDE or TEMPLATE
  const char* shown;     // IMG SRC, or FILE NAME with SIZE, TIME or DATE
  bool shownMustExist;   // a missing image is passed over, a missing FILE NAME is not
};

static MarkupDependency FindDependency(const Markup* markup) {
  MarkupDependency found = {nullptr, nullptr, false};
  if (IsMarkupTag(markup, "FILE")) {
    found.included = MarkupAttributeValue(markup, "INCLUDE");
    if (found.included == nullptr) found.included = MarkupAttributeValue(markup, "TEMPLATE");
    if (found.included == nullptr &&
        (IsAttributeInMarkup(markup, "SIZE") || IsAttributeInMarkup(markup, "TIME") ||
         IsAttributeInMarkup(markup, "DATE"))) {
      found.shown = MarkupAttributeValue(markup, "NAME");
      found.shownMustExist = true;
    }
  } else if (IsMarkupTag(markup, "IMG")) {
    found.shown = MarkupAttributeValue(markup, "SRC");
  }
  return found;
}

// What one markup of a scanned file says: 1 up to date so far, 0 rebuild,
// -1 failed. A markup that cannot be parsed says nothing.
static int ScanFile(RunContext* run, const char* sourceName, const char* outputName,
                    unsigned depth);

static int CheckMarkup(RunContext* run, TextFile* file, const char* text, const char* outputName,
                       unsigned depth) {
  Markup markup;
  if (!PlaintextToMarkup(text, &markup)) return 1;
  int finding = 1;
  MarkupDependency dependency = FindDependency(&markup);
  if (IsMarkupTag(&markup, "OPT") && IsAttributeInMarkup(&markup, "NODEPEND")) {
    finding = 0;
  } else if (dependency.included != nullptr) {
    finding = CompareNamedFile(run, file, dependency.included, outputName, true);
    if (finding == 1) finding = ScanFile(run, dependency.included, outputName, depth + 1);
  } else if (dependency.shown != nullptr) {
    finding = CompareNamedFile(run, file, dependency.shown, outputName, dependency.shownMustExist);
  }
  DestroyMarkupStruct(&markup);
  return finding;
}

// Scans a file that is not newer than the output for the files it pulls
// in; `depth` counts the files whose scan led to this one.
static int ScanFile(RunContext* run, const char* sourceName, const char* outputName,
                    unsigned depth) {
  if (depth >= MAX_DEPENDENCY_DEPTH) {
    HostPrint(
        "%s: dependency check of \"%s\" nested more than %u files deep "
        "(do files include one another?)\n",
        PROGRAM_NAME, sourceName, MAX_DEPENDENCY_DEPTH);
    return -1;
  }
  char displayName[SCAN_NAME_SIZE];
  std::snprintf(displayName, sizeof displayName, "Dependency check for %s", sourceName);
  TextFile file;
  if (!OpenCachedFile(&run->fileCache, displayName, sourceName, &file)) {
    HostPrint("%s: unable to open file \"%s\" for reading while checking dependencies\n",
              PROGRAM_NAME, sourceName);
    return -1;
  }
  file.flags |= TEXTFILE_FLAG_UNPLACED;  // its name says what reads it
  // Safe mode reads nothing outside the run's tree, not even to scan it:
  // the build then refuses the file with its message.
  if (!AdmitInputFile(run, &file)) {
    CloseFile(&file);
    return 0;
  }
  int result = 1;
  for (;;) {
    char* text = nullptr;
    uint16_t kind = 0;
    int read = ReadNextMarkup(run, &file, nullptr, &text, &kind);
    if (read == 0) break;
    if (read < 0) {
      result = -1;
      break;
    }
    int finding = (kind & MARKUP_TYPE_WOX) ? CheckMarkup(run, &file, text, outputName, depth) : 1;
    FreeMemory(text, "wox");
    if (finding != 1) {
      result = finding;
      break;
    }
  }
  CloseFile(&file);
  return result;
}

int CheckDependencies(RunContext* run, const char* sourceName, const char* outputName) {
  if (!IsOptionEnabled(&run->options, "DEPEND")) return 0;
  int result = CompareFileTimes(run, sourceName, outputName);
  if (result < 0) {
    int reason = errno;
    HostPrint("%s: unable to get file information for file \"%s\": %s\n", PROGRAM_NAME, sourceName,
              HostErrorText(reason));
    return -1;
  }
  if (result == 0) return 0;
  return ScanFile(run, sourceName, outputName, 0);
}
