// Dependency files. The file is written like a page, under a temporary name
// that takes its place when complete, with LF line ends whatever EOL says:
// it is read by build tools, not browsers.
#include "driver/depfile.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/keyset.h"
#include "driver/record.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/hash.h"
#include "platform/host.h"
#include "support/identity.h"
#include "support/strings.h"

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

// Escapes that make and ninja both undo: a backslash before these bytes,
// and '$' doubled. Every other byte is written as it is or not at all.
static constexpr char BACKSLASHED[] = " #:";
// Marks that ninja reads as part of a name and make as itself (with the
// whole-name rules below); letters, digits and bytes from 0x80 are too.
static constexpr char PLAIN_MARKS[] = "!%()+,-./@[]_{}~";

// Names reach the host with '/' between directories.
static char HostChar(char c) { return c == '\\' ? '/' : c; }

static bool IsAsciiAlphanumeric(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A byte (never '\0') with a form both read back: control bytes, quotes,
// ';', '|', '=', '&', '*', '?', '<', '>', '^' and '`' have none, and a '%'
// turns a target into a pattern rule.
static bool IsWritableByte(char c, DepfileRole role) {
  if (static_cast<unsigned char>(c) >= 0x80 || IsAsciiAlphanumeric(c)) return true;
  if (c == '%') return role == DEPFILE_PREREQUISITE;
  return c == '$' || std::strchr(BACKSLASHED, c) != nullptr ||
         std::strchr(PLAIN_MARKS, c) != nullptr;
}

// The name as make stores it: leading "./" dropped.
static const char* SkipCurrentDirectory(const char* name) {
  while (name[0] == '.' && HostChar(name[1]) == '/') {
    name += 2;
    while (HostChar(*name) == '/') ++name;
  }
  return name;
}

// A dot and capitals only, as make's .PHONY, .SUFFIXES or .SECONDEXPANSION,
// whose prerequisites are not files to be made.
static bool IsSpecialTargetName(const char* name) {
  if (name[0] != '.' || name[1] == '\0') return false;
  for (const char* p = name + 1; *p != '\0'; ++p) {
    if (!((*p >= 'A' && *p <= 'Z') || *p == '_')) return false;
  }
  return true;
}

// Whole-name rules. Nothing but "./" names no file. make reads "~..." as a
// home directory, "-lNAME" as a library it searches for, "[...]" as a
// wildcard over existing files, and a word ending in ')' as an archive
// member or the end of a group of them (which takes in the words before
// it). A prerequisite loses a last blank to make, and ninja keeps the
// backslash of a last ':'.
static bool IsUnsafeShape(const char* name, size_t length, DepfileRole role) {
  const char* start = SkipCurrentDirectory(name);
  char last = HostChar(name[length - 1]);
  if (start[0] == '\0' || start[0] == '~' || (start[0] == '-' && start[1] == 'l')) return true;
  const char* bracket = std::strchr(name, '[');
  if (last == ')' || (bracket != nullptr && std::strchr(bracket, ']') != nullptr)) return true;
  if (role == DEPFILE_TARGET) return IsSpecialTargetName(start);
  return last == ' ' || last == ':';
}

static bool IsUnsafeName(const char* name, DepfileRole role) {
  size_t length = std::strlen(name);
  if (length == 0 || IsUnsafeShape(name, length, role)) return true;
  for (const char* p = name; *p != '\0'; ++p) {
    if (!IsWritableByte(HostChar(*p), role)) return true;
  }
  return false;
}

DepfileEscape EscapeDepfileName(const char* name, DepfileRole role, char* escaped, size_t size) {
  if (IsUnsafeName(name, role)) return DEPFILE_UNSAFE;
  size_t length = 0;
  for (const char* p = name; *p != '\0'; ++p) {
    char c = HostChar(*p);
    bool backslash = std::strchr(BACKSLASHED, c) != nullptr;
    size_t needed = (backslash || c == '$') ? 2 : 1;
    if (length + needed >= size) return DEPFILE_TOO_LONG;
    if (backslash) escaped[length++] = '\\';
    if (c == '$') escaped[length++] = '$';
    escaped[length++] = c;
  }
  escaped[length] = '\0';
  return DEPFILE_ESCAPED;
}

static void ReportUnsafeName(const char* name) {
  char shown[SHOWN_NAME_SIZE];
  ShowNameInMessage(name, shown);
  HostPrint("%s: the name \"%s\" cannot be written into a dependency file for make and ninja\n",
            PROGRAM_NAME, shown);
}

static void ReportLongName(const char* name) {
  char shown[SHOWN_NAME_SIZE];
  ShowNameInMessage(name, shown);
  HostPrint("%s: the name \"%s\" is too long for a dependency file\n", PROGRAM_NAME, shown);
}

struct DepfileWriter {
  TextFile* file;
  const char* prefix;  // before each relative name
  DepfileEscape result;
  const char* failed;  // the first name that was not written, as given
};

// The name as the build tool sees it: behind the prefix unless absolute.
static DepfileEscape EscapeFromStart(const char* prefix, const char* name, DepfileRole role,
                                     char* escaped, size_t size) {
  char full[DEPFILE_NAME_SIZE];
  bool absolute = name[0] == '/' || name[0] == '\\';
  int length = std::snprintf(full, sizeof full, "%s%s", absolute ? "" : prefix, name);
  if (length < 0 || static_cast<size_t>(length) >= sizeof full) return DEPFILE_TOO_LONG;
  return EscapeDepfileName(full, role, escaped, size);
}

// One name checked: 1, or 0 with a message naming it.
static int CheckName(const char* prefix, const char* name, DepfileRole role) {
  char escaped[DEPFILE_NAME_SIZE];
  DepfileEscape result = EscapeFromStart(prefix, name, role, escaped, sizeof escaped);
  if (result == DEPFILE_UNSAFE) ReportUnsafeName(name);
  if (result == DEPFILE_TOO_LONG) ReportLongName(name);
  return result == DEPFILE_ESCAPED;
}

struct NameCheck {
  const char* prefix;
  int fits;  // 0 once a name failed: the rest are passed over
};

static void CheckPrerequisite(const char* name, void* data) {
  auto* check = static_cast<NameCheck*>(data);
  if (check->fits) check->fits = CheckName(check->prefix, name, DEPFILE_PREREQUISITE);
}

// Calls the visitor with each name of the inputs once. Names are told apart
// by a hash: two names of one hash, which is rare, give the first only,
// and a build tool then rebuilds the page one change late at worst.
static void VisitInputs(const DepfileInputs* inputs, void (*visit)(const char* name, void* data),
                        void* data) {
  const PageRecord* record = inputs->record;
  KeySet seen;
  InitializeKeySet(&seen);
  size_t directoryLength = std::strlen(inputs->directory);
  const char* cursor = record->entries;
  const char* end = record->entries + record->used;
  RecordEntry entry;
  while (NextRecordEntry(&cursor, end, &entry)) {
    if (!entry.found || !entry.stamp.regular || std::strcmp(entry.path, inputs->output) == 0 ||
        (inputs->defaultFile != nullptr && std::strcmp(entry.path, inputs->defaultFile) == 0)) {
      continue;
    }
    uint64_t key = KeyOf(HashText(FNV_OFFSET, entry.path));
    if (HasKey(&seen, key)) continue;
    AddKey(&seen, key);
    bool inDirectory = std::strncmp(entry.path, inputs->directory, directoryLength) == 0;
    visit(inDirectory ? entry.path + directoryLength : entry.path, data);
  }
  FreeKeySet(&seen);
}

int CheckDepfileNames(const char* outputName, const char* defaultFile, const DepfileInputs* inputs,
                      const char* prefix) {
  if (!CheckName(prefix, outputName, DEPFILE_TARGET)) return 0;
  NameCheck check = {prefix, 1};
  if (defaultFile != nullptr && defaultFile[0] != '\0') CheckPrerequisite(defaultFile, &check);
  VisitInputs(inputs, CheckPrerequisite, &check);
  return check.fits;
}

// One prerequisite, on a line of its own after a backslash.
static void WritePrerequisite(const char* name, void* data) {
  auto* writer = static_cast<DepfileWriter*>(data);
  if (writer->result != DEPFILE_ESCAPED) return;
  char escaped[DEPFILE_NAME_SIZE];
  writer->result =
      EscapeFromStart(writer->prefix, name, DEPFILE_PREREQUISITE, escaped, sizeof escaped);
  if (writer->result != DEPFILE_ESCAPED) {
    writer->failed = name;
    return;
  }
  static constexpr char CONTINUATION[] = " \\\n  ";
  PutFileText(writer->file, CONTINUATION, sizeof CONTINUATION - 1);
  PutFileText(writer->file, escaped, std::strlen(escaped));
}

int WriteDepfile(const char* depfileName, const char* shownName, const char* bounds,
                 const char* outputName, const char* defaultFile, const DepfileInputs* inputs,
                 const char* prefix) {
  char target[DEPFILE_NAME_SIZE];
  DepfileEscape targetResult =
      EscapeFromStart(prefix, outputName, DEPFILE_TARGET, target, sizeof target);
  if (targetResult == DEPFILE_UNSAFE) {
    ReportUnsafeName(outputName);
    return 0;
  }
  TextFile file;
  if (targetResult != DEPFILE_ESCAPED) {
    HostPrint("%s: unable to open dependency file \"%s\" for writing\n", PROGRAM_NAME, shownName);
    return 0;
  }
  if (!OpenOutputFile(depfileName, depfileName, &file, bounds)) {
    HostPrint("%s: unable to open dependency file \"%s\" for writing: %s\n", PROGRAM_NAME,
              shownName, HostErrorText(errno));
    return 0;
  }
  ReportDirectoriesMade(&file, shownName);
  SetLineEnds(&file, 0);
  DepfileWriter writer = {&file, prefix, DEPFILE_ESCAPED, nullptr};
  PutFileText(&file, target, std::strlen(target));
  PutFileChar(&file, ':');
  if (defaultFile != nullptr && defaultFile[0] != '\0') WritePrerequisite(defaultFile, &writer);
  VisitInputs(inputs, WritePrerequisite, &writer);
  PutFileChar(&file, '\n');
  int error = 0;
  if (writer.result != DEPFILE_ESCAPED) {
    // Dropped, never put in place: a build tool reads no part of it.
    CloseOutputFile(&file, 0, 0, &error);
    if (writer.result == DEPFILE_UNSAFE) {
      ReportUnsafeName(writer.failed);
    } else {
      HostPrint("%s: a name is too long for dependency file \"%s\"\n", PROGRAM_NAME, shownName);
    }
    return 0;
  }
  if (!CloseOutputFile(&file, 1, 0, &error)) {
    HostPrint("%s: unable to write file \"%s\": %s\n", PROGRAM_NAME, shownName,
              HostErrorText(error));
    return 0;
  }
  return 1;
}

int OpenDepfileRules(DepfileRules* rules, TextFile* file, const char* depfileName,
                     const char* shownName, const char* bounds, const char* startDirectory) {
  rules->file = file;
  rules->shownName = shownName;
  rules->open = false;
  rules->failed = false;
  bool top = std::strcmp(startDirectory, "/") == 0;
  std::snprintf(rules->start, sizeof rules->start, "%s%s", startDirectory, top ? "" : "/");
  if (!OpenOutputFile(depfileName, depfileName, file, bounds)) {
    HostPrint("%s: unable to open dependency file \"%s\" for writing: %s\n", PROGRAM_NAME,
              shownName, HostErrorText(errno));
    return 0;
  }
  ReportDirectoriesMade(file, shownName);
  SetLineEnds(file, 0);
  return 1;
}

// A name as the build tool that started wox names it, escaped; false
// (reported) when it cannot be written.
static bool AddRuleName(DepfileRules* rules, const char* name, DepfileRole role) {
  if (rules->failed) return false;
  size_t startLength = std::strlen(rules->start);
  const char* shown =
      std::strncmp(name, rules->start, startLength) == 0 ? name + startLength : name;
  char escaped[DEPFILE_NAME_SIZE];
  DepfileEscape result = EscapeDepfileName(shown, role, escaped, sizeof escaped);
  if (result != DEPFILE_ESCAPED) {
    if (result == DEPFILE_UNSAFE) ReportUnsafeName(shown);
    if (result == DEPFILE_TOO_LONG) ReportLongName(shown);
    rules->failed = true;
    return false;
  }
  PutFileText(rules->file, escaped, std::strlen(escaped));
  return true;
}

void AddDepfileRule(DepfileRules* rules, const char* output) {
  if (rules->open) PutFileChar(rules->file, '\n');
  rules->open = AddRuleName(rules, output, DEPFILE_TARGET);
  if (rules->open) PutFileChar(rules->file, ':');
}

void AddDepfilePrerequisite(DepfileRules* rules, const char* name) {
  if (!rules->open) return;
  static constexpr char CONTINUATION[] = " \\\n  ";
  PutFileText(rules->file, CONTINUATION, sizeof CONTINUATION - 1);
  rules->open = AddRuleName(rules, name, DEPFILE_PREREQUISITE);
}

int CloseDepfileRules(DepfileRules* rules) {
  if (rules->open) PutFileChar(rules->file, '\n');
  int error = 0;
  if (rules->failed) {
    CloseOutputFile(rules->file, 0, 0, &error);
    return 0;
  }
  if (!CloseOutputFile(rules->file, 1, 0, &error)) {
    HostPrint("%s: unable to write file \"%s\": %s\n", PROGRAM_NAME, rules->shownName,
              HostErrorText(error));
    return 0;
  }
  return 1;
}
