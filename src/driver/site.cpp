// The site is walked once, directories in bytewise order, a directory's
// files before its subdirectories. Its pages become the lines of a response
// file held in memory, so that they are built exactly as a response file's
// pages are (in parallel, against the build log, with dependency files and
// -KEEPGOING), from the directory wox runs in. The other files are copied
// after the pages, each with an entry in the build log as a page has, so
// that a copy is made again only when its source changed and the log knows
// every file wox placed in the output tree. Last, an entry whose output
// lies in the output tree and that this build did not make is stale: its
// file is removed when it is still the one wox placed. A file of the output
// tree that no entry names is wox's to report, never to remove.
#include "driver/site.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/buildlog.h"
#include "driver/depfile.h"
#include "driver/job.h"
#include "driver/keyset.h"
#include "driver/record.h"
#include "driver/run.h"
#include "markup/inputs.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/hash.h"
#include "platform/host.h"
#include "platform/place.h"
#include "platform/tree.h"
#include "support/identity.h"
#include "support/strings.h"
#include "support/suballoc.h"

constexpr const char* SITE_WORD = "-SITE=";
constexpr const char* OUTPUT_WORD = "-OUTPUT=";
constexpr const char* PAGE_EXTENSION_WORD = "-PAGEEXT=";
constexpr const char* OUTPUT_EXTENSION_WORD = "-OUTEXT=";
// The settings of a copied file's entry: no page's settings hash to it.
constexpr uint64_t COPY_SETTINGS = 0x636f707920666c65ULL;
// Deeper than this, a tree is taken for a mistake (a loop of bind mounts).
constexpr unsigned MAX_SITE_DEPTH = 64;
constexpr size_t COPY_BUFFER_SIZE = 65536;

// Files of a site that pages read and that no reader of the site asks for:
// the project default files, includes and templates by the names wox's
// manual gives them, and wox's own files.
static constexpr const char* PART_EXTENSIONS[] = {".def", ".inc", ".tpl"};
static constexpr const char* WOX_FILES[] = {"wox.rsp", SITE_FILE};

void InitializeSiteOptions(SiteOptions* site) {
  site->source = nullptr;
  site->output = nullptr;
  StringCopy(site->pageExtension, DEFAULT_PAGE_EXTENSION, sizeof site->pageExtension);
  StringCopy(site->outputExtension, DEFAULT_OUTPUT_EXTENSION, sizeof site->outputExtension);
}

// ---- Options

static const char* WordValue(const char* argument, const char* word) {
  size_t length = std::strlen(word);
  return NamesEqualN(argument, word, length) ? argument + length : nullptr;
}

// An extension as given, with or without its dot: "html", ".html".
static int ReadExtension(const char* word, const char* value, char* extension) {
  const char* bare = value[0] == '.' ? value + 1 : value;
  bool plain = *bare != '\0' && std::strlen(bare) + 2 <= SITE_EXTENSION_SIZE &&
               std::strpbrk(bare, "/\\.\"") == nullptr;
  if (!plain) {
    HostPrint("%s: %s%s: give an extension such as \"html\" (letters and digits, no dot inside)\n",
              PROGRAM_NAME, word, value);
    return -1;
  }
  extension[0] = '.';
  StringCopy(extension + 1, bare, SITE_EXTENSION_SIZE - 1);
  return 1;
}

static int ReadTreeName(const char* word, const char* value, const char** slot) {
  if (*value == '\0') {
    HostPrint("%s: %s needs a directory\n", PROGRAM_NAME, word);
    return -1;
  }
  *slot = value;
  return 1;
}

bool NamesSite(const char* argument) { return WordValue(argument, SITE_WORD) != nullptr; }

int ReadSiteArgument(SiteOptions* site, const char* argument) {
  if (const char* value = WordValue(argument, SITE_WORD)) {
    return ReadTreeName("-SITE=", value, &site->source);
  }
  if (const char* value = WordValue(argument, OUTPUT_WORD)) {
    return ReadTreeName("-OUTPUT=", value, &site->output);
  }
  if (const char* value = WordValue(argument, PAGE_EXTENSION_WORD)) {
    return ReadExtension("-PAGEEXT=", value, site->pageExtension);
  }
  if (const char* value = WordValue(argument, OUTPUT_EXTENSION_WORD)) {
    return ReadExtension("-OUTEXT=", value, site->outputExtension);
  }
  return 0;
}

// ---- The site file

// Its bytes stay for the run: the options point into them.
static char* siteFileText = nullptr;

void ReleaseSiteFile() {
  if (siteFileText != nullptr) FreeMemory(siteFileText, "wox");
  siteFileText = nullptr;
}

static char* ReadWholeFile(const char* name, size_t* length) {
  HostStream* stream = HostOpen(name, "rb");
  if (stream == nullptr) return nullptr;
  size_t capacity = 4096;
  auto* text = static_cast<char*>(AllocMemory(capacity, "wox"));
  *length = 0;
  while (text != nullptr) {
    if (*length + 1 == capacity) {
      auto* grown = static_cast<char*>(ResizeMemory(text, capacity * 2, "wox"));
      if (grown == nullptr) {
        FreeMemory(text, "wox");
        text = nullptr;
        break;
      }
      text = grown;
      capacity *= 2;
    }
    size_t got = HostRead(stream, text + *length, capacity - 1 - *length);
    if (got == 0) break;
    *length += got;
  }
  bool failed = HostStreamError(stream) != 0;
  HostClose(stream);
  if (text != nullptr && failed) {
    FreeMemory(text, "wox");
    return nullptr;
  }
  if (text != nullptr) text[*length] = '\0';
  return text;
}

static int TakeSiteLine(ProgramRun* run, char* line, uint32_t number, SiteWordTaker take) {
  char* cursor = line;
  ResponseWord word;
  while (NextResponseWord(&cursor, &word)) {
    if (!word.quoted && (word.text[0] == '#' || word.text[0] == ';')) break;
    if (word.text[0] == '\0') continue;
    if (word.text[0] != '-' || word.quoted) {
      HostPrint("%s: %s line %u: \"%s\" is not an option (the site file holds options only)\n",
                PROGRAM_NAME, SITE_FILE, static_cast<unsigned>(number), word.text);
      return 0;
    }
    if (!take(run, word.text)) return 0;
  }
  return 1;
}

int ReadSiteFile(ProgramRun* run, SiteWordTaker take) {
  size_t length;
  ReleaseSiteFile();
  siteFileText = ReadWholeFile(SITE_FILE, &length);
  if (siteFileText == nullptr) {
    HostPrint("%s: unable to read the site file \"%s\": %s\n", PROGRAM_NAME, SITE_FILE,
              HostErrorText(errno));
    return 0;
  }
  char* line = siteFileText;
  uint32_t number = 1;
  while (line != nullptr && *line != '\0') {
    char* end = std::strchr(line, '\n');
    if (end != nullptr) *end = '\0';
    if (end != nullptr && end > line && end[-1] == '\r') end[-1] = '\0';
    if (!TakeSiteLine(run, line, number, take)) return 0;
    line = end != nullptr ? end + 1 : nullptr;
    ++number;
  }
  return 1;
}

// ---- Growing text in tracked memory

struct SiteText {
  char* bytes;
  size_t length;
  size_t capacity;
  bool failed;
};

static void AddBytes(SiteText* text, const char* bytes, size_t length) {
  if (text->failed) return;
  if (text->length + length + 1 > text->capacity) {
    size_t grown = text->capacity == 0 ? 65536 : text->capacity * 2;
    while (grown < text->length + length + 1) grown *= 2;
    auto* moved = static_cast<char*>(ResizeMemory(text->bytes, grown, "wox"));
    if (moved == nullptr) {
      text->failed = true;
      return;
    }
    text->bytes = moved;
    text->capacity = grown;
  }
  std::memcpy(text->bytes + text->length, bytes, length);
  text->length += length;
  text->bytes[text->length] = '\0';
}

static void AddString(SiteText* text, const char* string) {
  AddBytes(text, string, std::strlen(string));
}

static void FreeText(SiteText* text) {
  if (text->bytes != nullptr) FreeMemory(text->bytes, "wox");
  *text = {};
}

// ---- Names

struct SiteWalk {
  ProgramRun* run;
  const SiteOptions* options;
  char directory[DIRECTORY_SIZE];  // where wox runs: names are made absolute from it
  char source[DIRECTORY_SIZE];     // the trees as given, without a trailing '/';
  char output[DIRECTORY_SIZE];     // "" for the current directory
  SiteText lines;                  // the pages, as response-file lines
  SiteText copies;                 // the other files, relative to the tree, each ending in '\0'
  KeySet made;                     // every output of this build, by its absolute name
  uint32_t pages;
  bool failed;
};

static void TrimTreeName(const char* given, char* name) {
  CopyStringCut(name, given, DIRECTORY_SIZE);
  size_t length = std::strlen(name);
  while (length > 1 && (name[length - 1] == '/' || name[length - 1] == '\\')) name[--length] = '\0';
  if (std::strcmp(name, ".") == 0) name[0] = '\0';
}

// The tree's name and a name relative to it, joined; 0 when too long.
static int JoinName(const char* tree, const char* relative, char* name, size_t size) {
  int length = tree[0] == '\0'       ? std::snprintf(name, size, "%s", relative)
               : relative[0] == '\0' ? std::snprintf(name, size, "%s", tree)
               : tree[std::strlen(tree) - 1] == '/'
                   ? std::snprintf(name, size, "%s%s", tree, relative)
                   : std::snprintf(name, size, "%s/%s", tree, relative);
  return length > 0 && static_cast<size_t>(length) < size;
}

static bool EndsWith(const char* name, const char* end) {
  size_t length = std::strlen(name);
  size_t endLength = std::strlen(end);
  return length > endLength && NamesEqual(name + length - endLength, end);
}

static bool IsSitePart(const char* name) {
  for (const char* extension : PART_EXTENSIONS) {
    if (EndsWith(name, extension)) return true;
  }
  for (const char* file : WOX_FILES) {
    if (NamesEqual(name, file)) return true;
  }
  return false;
}

// Hidden names are a tool's (.git, an editor's swap file, wox's own log
// and temporary files) but for the two the web gives meaning to; a name
// ending in '~' is an editor's backup.
static bool IsWalked(const char* name) {
  if (name[0] == '.')
    return std::strcmp(name, ".htaccess") == 0 || std::strcmp(name, ".well-known") == 0;
  return name[std::strlen(name) - 1] != '~';
}

// A name made absolute as the build log makes it ('\\' read as '/'), from
// the directory the walk found once: a site has as many names as files.
static int AbsoluteName(const SiteWalk* walk, const char* name, char* absolute, size_t size) {
  bool rooted = name[0] == '/' || name[0] == '\\';
  bool top = std::strcmp(walk->directory, "/") == 0;
  int length = std::snprintf(absolute, size, "%s%s%s", rooted ? "" : walk->directory,
                             rooted || top ? "" : "/", name);
  if (length <= 0 || static_cast<size_t>(length) >= size) return 0;
  for (char* at = absolute; *at != '\0'; ++at) {
    if (*at == '\\') *at = '/';
  }
  return 1;
}

static uint64_t NameKey(const char* absolute) { return KeyOf(HashText(FNV_OFFSET, absolute)); }

static void NoteMade(SiteWalk* walk, const char* outputName) {
  char absolute[DIRECTORY_SIZE];
  if (!AbsoluteName(walk, outputName, absolute, sizeof absolute) ||
      !AddKey(&walk->made, NameKey(absolute))) {
    walk->failed = true;
  }
}

// A response-file word holds any name but one with a quote or a line end.
static bool FitsResponseLine(const char* name) { return std::strpbrk(name, "\"\n\r") == nullptr; }

static void AddPage(SiteWalk* walk, const char* relative) {
  char source[DIRECTORY_SIZE];
  char outputRelative[DIRECTORY_SIZE];
  char output[DIRECTORY_SIZE];
  size_t stem = std::strlen(relative) - std::strlen(walk->options->pageExtension);
  int fits = std::snprintf(outputRelative, sizeof outputRelative, "%.*s%s", static_cast<int>(stem),
                           relative, walk->options->outputExtension);
  bool named = fits > 0 && static_cast<size_t>(fits) < sizeof outputRelative &&
               JoinName(walk->source, relative, source, sizeof source) &&
               JoinName(walk->output, outputRelative, output, sizeof output);
  if (!named || !FitsResponseLine(source) || !FitsResponseLine(output)) {
    char shown[SHOWN_NAME_SIZE];
    ShowNameInMessage(relative, shown);
    HostPrint(
        "%s: page \"%s\" of the site is not built: its name is too long or holds a quote "
        "or a line end\n",
        PROGRAM_NAME, shown);
    walk->failed = true;
    return;
  }
  AddString(&walk->lines, "\"");
  AddString(&walk->lines, source);
  AddString(&walk->lines, "\" \"");
  AddString(&walk->lines, output);
  AddString(&walk->lines, "\"\n");
  NoteMade(walk, output);
  ++walk->pages;
}

static void AddCopy(SiteWalk* walk, const char* relative) {
  AddBytes(&walk->copies, relative, std::strlen(relative) + 1);
  char output[DIRECTORY_SIZE];
  if (JoinName(walk->output, relative, output, sizeof output)) NoteMade(walk, output);
}

static void WalkDirectory(SiteWalk* walk, const char* relative, unsigned depth);

static void WalkEntry(SiteWalk* walk, const char* directory, const TreeEntry& entry,
                      unsigned depth) {
  char relative[DIRECTORY_SIZE];
  if (!JoinName(directory, entry.name, relative, sizeof relative)) return;
  if (entry.kind == TreeEntryKind::DIRECTORY) {
    WalkDirectory(walk, relative, depth + 1);
  } else if (entry.kind == TreeEntryKind::FILE &&
             EndsWith(entry.name, walk->options->pageExtension)) {
    AddPage(walk, relative);
  } else if (entry.kind == TreeEntryKind::FILE && !IsSitePart(entry.name)) {
    AddCopy(walk, relative);
  } else if (entry.kind == TreeEntryKind::OTHER && entry.link) {
    char name[DIRECTORY_SIZE];
    char shown[SHOWN_NAME_SIZE];
    if (!JoinName(walk->source, relative, name, sizeof name)) return;
    ShowNameInMessage(name, shown);
    HostPrint("%s: \"%s\" is a symlink to a directory or to nothing, not walked\n", PROGRAM_NAME,
              shown);
  }
}

static void WalkDirectory(SiteWalk* walk, const char* relative, unsigned depth) {
  char path[DIRECTORY_SIZE];
  if (!JoinName(walk->source, relative, path, sizeof path)) return;
  if (path[0] == '\0') StringCopy(path, ".", sizeof path);
  TreeListing listing;
  int reason = 0;
  char shown[SHOWN_NAME_SIZE];
  ShowNameInMessage(path, shown);
  if (depth > MAX_SITE_DEPTH) {
    HostPrint("%s: the site's directory \"%s\" is more than %u directories deep, not read\n",
              PROGRAM_NAME, shown, MAX_SITE_DEPTH);
    walk->failed = true;
    return;
  }
  if (!HostListTree(path, &listing, &reason)) {
    HostPrint("%s: unable to read the site's directory \"%s\": %s\n", PROGRAM_NAME, shown,
              HostErrorText(reason));
    walk->failed = true;
    return;
  }
  // The files of a directory first, its subdirectories after them.
  for (int pass = 0; pass < 2; ++pass) {
    for (uint32_t i = 0; i < listing.count; ++i) {
      const TreeEntry& entry = listing.entries[i];
      bool directory = entry.kind == TreeEntryKind::DIRECTORY;
      if (IsWalked(entry.name) && directory == (pass == 1)) WalkEntry(walk, relative, entry, depth);
    }
  }
  HostFreeTreeListing(&listing);
}

// ---- The trees

// In safe mode a site's pages read only what lies in its source tree and
// write only into its output tree. A tree the owner named holds both.
static int BoundSafeMode(ProgramRun* run) {
  RunContext* context = &run->context;
  if (!IsSafeRun(context)) return 1;
  if (!context->treeNamed) {
    StringCopy(context->treeRoot, context->siteRoot, sizeof context->treeRoot);
    return 1;
  }
  const char* outside = !IsWithinDirectory(context->siteRoot, context->treeRoot) ? run->site.source
                        : !IsWithinDirectory(context->outputRoot, context->treeRoot)
                            ? run->site.output
                            : nullptr;
  if (outside == nullptr) return 1;
  char tree[SHOWN_NAME_SIZE];
  ShowNameInMessage(context->treeRoot, tree);
  HostPrint("%s: the site's tree \"%s\" lies outside the tree \"%s\", refused in safe mode\n",
            PROGRAM_NAME, outside, tree);
  return 0;
}

// The two trees resolved (the output as far as it exists) must not hold
// one another: a page would be taken for a copy, or a copy for a source.
static int CheckTrees(SiteWalk* walk) {
  const SiteOptions* site = walk->options;
  char source[DIRECTORY_SIZE];
  char output[DIRECTORY_SIZE];
  if (!HostResolvePath(site->source, source, sizeof source) || !HostIsDirectory(source)) {
    HostPrint("%s: the site's source tree \"%s\" is not a directory\n", PROGRAM_NAME, site->source);
    return 0;
  }
  if (!HostResolveOutputPath(site->output, output, sizeof output)) {
    HostPrint("%s: the output tree \"%s\" cannot be made\n", PROGRAM_NAME, site->output);
    return 0;
  }
  if (IsWithinDirectory(output, source) || IsWithinDirectory(source, output)) {
    HostPrint(
        "%s: the source tree \"%s\" and the output tree \"%s\" overlap: give two trees, "
        "neither inside the other\n",
        PROGRAM_NAME, site->source, site->output);
    return 0;
  }
  RunContext* context = &walk->run->context;
  StringCopy(context->siteRoot, source, sizeof context->siteRoot);
  StringCopy(context->outputRoot, output, sizeof context->outputRoot);
  return BoundSafeMode(walk->run);
}

// ---- The pages

static bool NextPageOutput(const SiteWalk* walk, const char** line, char* name, size_t size);

// The directories of the pages are made here, in the order of the walk,
// before any page is built: a page built ahead of its turn makes none, so
// each directory missing would end the pages built ahead at the first
// page in it, and a new tree would be built in as many rounds as it has
// directories. Each is told as a page's build tells it; one that cannot be
// made is left to the page, which then says why.
static void MakePageDirectories(SiteWalk* walk) {
  const RunContext* context = &walk->run->context;
  const char* bounds = IsSafeRun(context) ? SafeOutputBounds(context) : nullptr;
  char last[DIRECTORY_SIZE] = "";
  size_t lastLength = 0;
  char name[DIRECTORY_SIZE];
  for (const char* line = walk->lines.bytes; NextPageOutput(walk, &line, name, sizeof name);) {
    const char* slash = std::strrchr(name, '/');
    size_t length = slash != nullptr ? static_cast<size_t>(slash - name) : 0;
    if (length == 0 || (length == lastLength && std::memcmp(name, last, length) == 0)) continue;
    std::memcpy(last, name, length);
    lastLength = length;
    if (HostMakeOutputDirectory(name, bounds) > 0) {
      HostPrintProgress("%s: directory \"%.*s\" made for \"%s\"\n", PROGRAM_NAME,
                        static_cast<int>(length), name, name);
    }
  }
}

static int BuildPages(SiteWalk* walk) {
  if (walk->pages == 0) return 1;
  MakePageDirectories(walk);
  TextFile file;
  if (!OpenMemoryFile(SITE_FILE, SITE_FILE, walk->lines.bytes, walk->lines.length, &file)) {
    HostPrint("%s: unable to start the site's pages (out of memory?)\n", PROGRAM_NAME);
    return 0;
  }
  int result = RunResponseLines(walk->run, &file);
  CloseFile(&file);
  return result;
}

// ---- The copies

struct CopyJob {
  ProgramRun* run;
  const char* source;
  const char* output;
};

// As a page's, the entry goes in just before the copy takes its name.
static void LogCopyBeforePlacing(const HostFileStamp* stamp, void* data) {
  auto* job = static_cast<CopyJob*>(data);
  PageRecord* record = &job->run->record;
  record->result = PageResult::BUILT;
  record->placed = true;
  record->output = *stamp;
  char* text;
  size_t length;
  record->logged = FormatBuildEntry(record, job->output, job->source, &text, &length) &&
                   AppendBuildEntry(&job->run->log, text, length);
  if (text != nullptr) FreeMemory(text, "wox");
  if (!record->logged) ForgetBuildEntry(&job->run->log, job->output);
}

static int CopyBytes(HostStream* from, HostStream* to) {
  char buffer[COPY_BUFFER_SIZE];
  while (size_t got = HostRead(from, buffer, sizeof buffer)) HostWrite(to, buffer, got);
  return HostStreamError(from) == 0;
}

// The copy is written under a temporary name and renamed into place, as a
// page is: a reader never meets half a file, and a copy that fails leaves
// the last one. A hard link would be cheaper, but a tool that later edits
// the output tree in place would edit the source with it.
static int CopySiteFile(ProgramRun* run, const char* source, const char* output) {
  // What a copy reads and writes is bounded as a page's is.
  RunContext* context = &run->context;
  if (!AdmitInputName(context, source)) return ReportOutsideTree(context, "file", source, source);
  if (!AdmitOutputName(context, output)) {
    return ReportOutsideTree(context, "output file", output, output);
  }
  const char* bounds = IsSafeRun(context) ? SafeOutputBounds(context) : nullptr;
  StartPageRecord(&run->record, COPY_SETTINGS, false);
  HostStream* from = HostOpen(source, "rb");
  int mode = from != nullptr ? HostFileMode(source) : -1;
  HostStream* to = from != nullptr ? HostCreateOutput(output, bounds) : nullptr;
  int error = to == nullptr ? errno : 0;
  int placed = 0;
  if (to != nullptr) {
    HostSetLineEnds(to, 0);
    if (mode >= 0) HostSetOutputMode(to, static_cast<uint32_t>(mode));
    int whole = CopyBytes(from, to);
    if (!whole) error = HostStreamError(from);
    CopyJob job = {run, source, output};
    HostPlacing placing = {{}, LogCopyBeforePlacing, &job};
    placed = HostCloseOutput(to, whole, 0, &error, &placing);
  }
  if (from != nullptr) HostClose(from);
  StopPageRecord(&run->record);
  if (!placed) {
    HostPrint("%s: unable to copy \"%s\" to \"%s\": %s\n", PROGRAM_NAME, source, output,
              HostErrorText(error));
    return 0;
  }
  return 1;
}

static int CopySiteFiles(SiteWalk* walk) {
  int result = 1;
  const char* end = walk->copies.bytes + walk->copies.length;
  for (const char* relative = walk->copies.bytes; relative < end;
       relative += std::strlen(relative) + 1) {
    char source[DIRECTORY_SIZE];
    char output[DIRECTORY_SIZE];
    if (!JoinName(walk->source, relative, source, sizeof source) ||
        !JoinName(walk->output, relative, output, sizeof output)) {
      continue;
    }
    if (CheckBuildLog(&walk->run->log, output, source, COPY_SETTINGS) == 1) continue;
    HostPrintProgress("%s: Copying \"%s\" to \"%s\" ...\n", PROGRAM_NAME, source, output);
    if (!CopySiteFile(walk->run, source, output)) result = KeepGoing(walk->run, 0);
    if (result != 1) break;
  }
  return result;
}

// ---- What is stale

struct StaleEntry {
  char* output;  // absolute, tracked memory
  char* source;
  bool built;
  HostFileStamp stamp;
};

struct StaleList {
  SiteWalk* walk;
  char outputRoot[DIRECTORY_SIZE];  // absolute, not resolved, as the log names outputs
  StaleEntry* entries;
  uint32_t count;
  uint32_t capacity;
  bool pending;  // the last OUTPUT line was stale, its SOURCE line comes next
  bool failed;
};

static bool IsBelow(const char* name, const char* root) {
  size_t length = std::strlen(root);
  return std::strncmp(name, root, length) == 0 && name[length] == '/';
}

static void NoteLoggedLine(const LoggedLine* line, void* data) {
  auto* list = static_cast<StaleList*>(data);
  if (line->kind == LoggedName::SOURCE && list->pending) {
    list->entries[list->count - 1].source = DuplicateString(line->name);
    list->pending = false;
  }
  if (line->kind != LoggedName::OUTPUT) return;
  list->pending = false;
  if (!IsBelow(line->name, list->outputRoot) || HasKey(&list->walk->made, NameKey(line->name))) {
    return;
  }
  if (list->count == list->capacity) {
    uint32_t more = list->capacity == 0 ? 16 : list->capacity * 2;
    auto* grown =
        static_cast<StaleEntry*>(ResizeMemory(list->entries, more * sizeof(StaleEntry), "wox"));
    if (grown == nullptr) {
      list->failed = true;
      return;
    }
    list->entries = grown;
    list->capacity = more;
  }
  StaleEntry& entry = list->entries[list->count++];
  entry.output = DuplicateString(line->name);
  entry.source = nullptr;
  entry.built = line->built;
  entry.stamp = {line->device, line->inode, line->size, line->modified, 0, true};
  list->pending = true;
}

// Directories a removal emptied go too, up to the output tree's own.
static void RemoveEmptiedDirectories(const char* file, const char* root) {
  char directory[DIRECTORY_SIZE];
  StringCopy(directory, file, sizeof directory);
  for (char* slash = std::strrchr(directory, '/'); slash != nullptr;
       slash = std::strrchr(directory, '/')) {
    *slash = '\0';
    if (!IsBelow(directory, root) || !HostRemoveEmptyDirectory(directory)) return;
  }
}

static void RemoveStale(SiteWalk* walk, const StaleEntry& entry, const char* root) {
  HostFileStamp now;
  bool present = HostFileStampOf(entry.output, &now);
  bool ours = present && entry.built && now.device == entry.stamp.device &&
              now.inode == entry.stamp.inode && now.size == entry.stamp.size &&
              now.modified == entry.stamp.modified;
  // Shown as the output tree was given, as the pages' lines show it.
  char given[DIRECTORY_SIZE];
  if (!JoinName(walk->output, entry.output + std::strlen(root) + 1, given, sizeof given)) {
    StringCopy(given, entry.output, sizeof given);
  }
  char shown[SHOWN_NAME_SIZE];
  ShowNameInMessage(given, shown);
  if (present && !ours) {
    HostPrint(
        "%s: \"%s\" has no source in the site any more, but it changed since wox placed "
        "it: left as it is\n",
        PROGRAM_NAME, shown);
  } else if (ours && !HostRemove(entry.output)) {
    HostPrint("%s: unable to remove \"%s\": %s\n", PROGRAM_NAME, shown, HostErrorText(errno));
    return;
  } else if (ours) {
    HostPrintProgress("%s: Removed \"%s\": its source is gone\n", PROGRAM_NAME, shown);
    RemoveEmptiedDirectories(entry.output, root);
  }
  if (!ForgetBuildEntry(&walk->run->log, entry.output)) walk->failed = true;
}

static void FreeStaleList(StaleList* list) {
  for (uint32_t i = 0; i < list->count; ++i) {
    FreeMemory(list->entries[i].output, "wox");
    if (list->entries[i].source != nullptr) FreeMemory(list->entries[i].source, "wox");
  }
  if (list->entries != nullptr) FreeMemory(list->entries, "wox");
}

// The output named by the page line at *line (as AddPage wrote it), and
// the line after it; false past the last line.
static bool NextPageOutput(const SiteWalk* walk, const char** line, char* name, size_t size) {
  if (*line >= walk->lines.bytes + walk->lines.length) return false;
  const char* output = std::strstr(*line, "\" \"") + 3;
  const char* close = std::strchr(output, '"');
  std::snprintf(name, size, "%.*s", static_cast<int>(close - output), output);
  *line = std::strchr(close, '\n') + 1;
  return true;
}

// The outputs of this build that the log holds an entry for.
static uint32_t CountLoggedOutputs(const SiteWalk* walk) {
  uint32_t count = 0;
  char name[DIRECTORY_SIZE];
  char absolute[DIRECTORY_SIZE];
  for (const char* line = walk->lines.bytes; NextPageOutput(walk, &line, name, sizeof name);) {
    if (AbsoluteName(walk, name, absolute, sizeof absolute) &&
        HasBuildEntry(&walk->run->log, absolute)) {
      ++count;
    }
  }
  const char* copiesEnd = walk->copies.bytes + walk->copies.length;
  for (const char* relative = walk->copies.bytes; relative < copiesEnd;
       relative += std::strlen(relative) + 1) {
    if (JoinName(walk->output, relative, name, sizeof name) &&
        AbsoluteName(walk, name, absolute, sizeof absolute) &&
        HasBuildEntry(&walk->run->log, absolute)) {
      ++count;
    }
  }
  return count;
}

static int RemoveStaleOutputs(SiteWalk* walk) {
  // When every entry of the log is one of this build's outputs, none is
  // stale, and the log need not be read back entry by entry.
  if (walk->run->log.live == CountLoggedOutputs(walk)) return 1;
  StaleList list = {};
  list.walk = walk;
  const char* root = walk->output[0] != '\0' ? walk->output : ".";
  if (!AbsoluteName(walk, root, list.outputRoot, sizeof list.outputRoot)) return 0;
  size_t length = std::strlen(list.outputRoot);
  if (length > 1 && list.outputRoot[length - 1] == '/') list.outputRoot[length - 1] = '\0';
  int read = VisitBuildLog(&walk->run->log, NoteLoggedLine, &list);
  // Entries are taken from the log only once it has been read whole.
  for (uint32_t i = 0; read && !list.failed && i < list.count; ++i) {
    RemoveStale(walk, list.entries[i], list.outputRoot);
  }
  int result = read && !list.failed;
  FreeStaleList(&list);
  return result;
}

// ---- Files of the output tree that are not wox's

static void ReportForeignFiles(SiteWalk* walk, const char* relative, unsigned depth) {
  char path[DIRECTORY_SIZE];
  if (depth > MAX_SITE_DEPTH || !JoinName(walk->output, relative, path, sizeof path)) return;
  TreeListing listing;
  int reason;
  if (!HostListTree(path[0] != '\0' ? path : ".", &listing, &reason)) return;
  for (uint32_t i = 0; i < listing.count; ++i) {
    const TreeEntry& entry = listing.entries[i];
    char inner[DIRECTORY_SIZE];
    char name[DIRECTORY_SIZE];
    char absolute[DIRECTORY_SIZE];
    if (!JoinName(relative, entry.name, inner, sizeof inner) ||
        !JoinName(walk->output, inner, name, sizeof name)) {
      continue;
    }
    if (entry.kind == TreeEntryKind::DIRECTORY) {
      ReportForeignFiles(walk, inner, depth + 1);
      continue;
    }
    if (!AbsoluteName(walk, name, absolute, sizeof absolute) ||
        HasKey(&walk->made, NameKey(absolute)) || HasBuildEntry(&walk->run->log, absolute)) {
      continue;
    }
    char shown[SHOWN_NAME_SIZE];
    ShowNameInMessage(name, shown);
    HostPrint("%s: \"%s\" in the output tree was not placed by wox: left as it is\n", PROGRAM_NAME,
              shown);
  }
  HostFreeTreeListing(&listing);
}

// ---- One dependency file for the whole site (-DEPFILE=NAME)

struct SiteRules {
  const SiteWalk* walk;
  DepfileRules rules;
  bool inRule;                  // the entry visited is of an output of this build
  char output[DIRECTORY_SIZE];  // its output, which is no prerequisite of its own
};

static void AddLoggedRule(const LoggedLine* line, void* data) {
  auto* site = static_cast<SiteRules*>(data);
  if (line->kind == LoggedName::OUTPUT) {
    site->inRule = HasKey(&site->walk->made, NameKey(line->name));
    StringCopy(site->output, line->name, sizeof site->output);
    if (site->inRule) AddDepfileRule(&site->rules, line->name);
  } else if (line->kind == LoggedName::READ && site->inRule && line->regular &&
             std::strcmp(line->name, site->output) != 0) {
    AddDepfilePrerequisite(&site->rules, line->name);
  }
}

// Made from the build log once every page and copy is in it: it knows
// what each read, the pages that were up to date among them. Read anew,
// since a run keeps only part of what it appended to a large log.
static int WriteSiteDepfile(SiteWalk* walk) {
  ProgramRun* run = walk->run;
  BuildLog log;
  InitializeBuildLog(&log);
  if (!OpenBuildLog(&log, nullptr)) {
    HostPrint("%s: unable to read the build log (out of memory?)\n", PROGRAM_NAME);
    return 0;
  }
  auto* site = static_cast<SiteRules*>(AllocMemory(sizeof(SiteRules), "wox"));
  TextFile file;
  const char* bounds = IsSafeRun(&run->context) ? SafeOutputBounds(&run->context) : nullptr;
  int result = site != nullptr;
  if (site == nullptr)
    HostPrint("%s: unable to write the site's dependency file (out of memory?)\n", PROGRAM_NAME);
  if (result) {
    site->walk = walk;
    site->inRule = false;
    result = OpenDepfileRules(&site->rules, &file, run->depfileName, run->depfileGiven, bounds,
                              run->context.startDirectory);
  }
  if (result) {
    int whole = VisitBuildLog(&log, AddLoggedRule, site);
    if (!whole) site->rules.failed = true;
    result = CloseDepfileRules(&site->rules) && whole;
    if (!whole)
      HostPrint("%s: unable to read the build log back for \"%s\"\n", PROGRAM_NAME,
                run->depfileGiven);
  }
  if (site != nullptr) FreeMemory(site, "wox");
  ReleaseBuildLog(&log);
  return result;
}

// ---- The run

static void NoteDepfiles(SiteWalk* walk);

int BuildSite(ProgramRun* run) {
  SiteWalk walk = {};
  walk.run = run;
  walk.options = &run->site;
  TrimTreeName(run->site.source, walk.source);
  TrimTreeName(run->site.output, walk.output);
  InitializeKeySet(&walk.made);
  if (!HostGetCurrentDirectory(walk.directory, sizeof walk.directory)) {
    HostPrint("%s: unable to find the current directory: %s\n", PROGRAM_NAME, HostErrorText(errno));
    return 0;
  }
  if (!CheckTrees(&walk)) return 0;
  HostPrintProgress("%s: Building site \"%s\" into \"%s\" ...\n", PROGRAM_NAME, run->site.source,
                    run->site.output);
  WalkDirectory(&walk, "", 0);
  int result = walk.lines.failed || walk.copies.failed ? 0 : 1;
  if (result == 0) HostPrint("%s: unable to list the site (out of memory?)\n", PROGRAM_NAME);
  if (result == 1) result = KeepGoing(run, walk.failed ? 0 : 1);
  if (result == 1) result = KeepGoing(run, BuildPages(&walk));
  if (result == 1) result = CopySiteFiles(&walk);
  if (result == 1 && run->depfileMode == DEPFILE_NAMED)
    result = KeepGoing(run, WriteSiteDepfile(&walk));
  if (result == 1) {
    NoteDepfiles(&walk);
    if (!RemoveStaleOutputs(&walk)) result = KeepGoing(run, 0);
    ReportForeignFiles(&walk, "", 0);
  }
  FreeText(&walk.lines);
  FreeText(&walk.copies);
  FreeKeySet(&walk.made);
  return result;
}

// A page's dependency file beside it is wox's too: "page.htm" has
// "page.htm.d".
static void NoteDepfiles(SiteWalk* walk) {
  if (walk->run->depfileMode == DEPFILE_NAMED) NoteMade(walk, walk->run->depfileName);
  if (walk->run->depfileMode != DEPFILE_BESIDE) return;
  char name[DIRECTORY_SIZE];
  for (const char* line = walk->lines.bytes; NextPageOutput(walk, &line, name, sizeof name);) {
    char depfile[DIRECTORY_SIZE];
    int length = std::snprintf(depfile, sizeof depfile, "%s.d", name);
    if (length > 0 && static_cast<size_t>(length) < sizeof depfile) NoteMade(walk, depfile);
  }
}

void FindSiteDefaultFile(const ProgramRun* run, const char* sourceName, char* buffer, size_t size) {
  char source[DIRECTORY_SIZE];
  TrimTreeName(run->site.source, source);
  char directory[DIRECTORY_SIZE];
  CopyStringCut(directory, sourceName, sizeof directory);
  buffer[0] = '\0';
  for (;;) {
    char* slash = std::strrchr(directory, '/');
    if (slash == nullptr) {
      directory[0] = '\0';
    } else {
      *slash = '\0';
    }
    char candidate[DIRECTORY_SIZE];
    if (JoinName(directory, PROJECT_DEFAULT_FILE, candidate, sizeof candidate) &&
        FileExists(candidate)) {
      CopyStringCut(buffer, candidate, size);
      return;
    }
    // Up to the tree, never beyond it.
    if (std::strcmp(directory, source) == 0 || directory[0] == '\0') return;
  }
}
