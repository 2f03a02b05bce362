// The program run. Options on the command line take effect at once, in
// order, before any file is read; the default file runs next into a null
// output, then one pair of files or a response file.
#include "driver/run.h"

#include <cerrno>
#include <cstring>

#include "driver/banner.h"
#include "driver/depfile.h"
#include "driver/job.h"
#include "driver/parallel.h"
#include "driver/watch.h"
#include "markup/filecache.h"
#include "markup/inputs.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/workers.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/conditional.h"
#include "tags/opttag.h"
#include "tags/taskloop.h"
#include "vars/varstore.h"

int IsRunInput(const ProgramRun* run, const HostFileStatus& file, const char** role,
               const char** name) {
  if (run->defaultFile.name != nullptr && HostIsSameFile(run->defaultFile.status, file)) {
    *role = "default file";
    *name = run->defaultFile.name;
    return 1;
  }
  for (unsigned i = 0; i < run->responseDepth; ++i) {
    const RunInput* input = &run->responseFiles[i];
    if (input->name != nullptr && HostIsSameFile(input->status, file)) {
      *role = "response file";
      *name = input->name;
      return 1;
    }
  }
  return 0;
}

// Whether a word of the command line or of a response file holds options.
// A word starting with '-' does; one starting with '/' (the MS-DOS form) only
// when an option word follows, since on this host it is as a rule an
// absolute file name.
// "-" alone is no option: it names standard input or output.
bool IsOptionArgument(const char* word) {
  if (IsStandardStreamName(word)) return false;
  return word[0] == '-' || (word[0] == '/' && IsOptionWord(word));
}

// Changes the directory the jobs run in; the way to it from where wox
// started is found again when next needed, but at once for the messages,
// whose file names must name the same files from there.
static int ChangeJobDirectory(ProgramRun* run, const char* directory) {
  run->pagePrefixKnown = false;
  run->jobDirectoryKnown = false;
  if (!HostChangeDirectory(directory)) return 0;
  char prefix[MESSAGE_PREFIX_SIZE];
  if (!GetDepfilePrefix(run->context.startDirectory, prefix, sizeof prefix)) prefix[0] = '\0';
  SetMessagePrefix(&run->context.messages, prefix);
  return 1;
}

// The task that option words of the command line and of response files are
// applied in: the run's, without an input, so that they print nothing.
static Task OptionTask(ProgramRun* run) {
  return OutermostTask(&run->context, nullptr, nullptr, nullptr, nullptr, nullptr);
}

int GetDefaultFilename(char* buffer, size_t size, int* reason) {
  const char* value = HostGetEnv(DEFAULT_FILE_VARIABLE);
  if (value == nullptr || value[0] == '\0') return 0;
  // A name cut to fit would be another file's: a longer one is refused.
  if (std::strlen(value) >= size) {
    *reason = ENAMETOOLONG;
    return -1;
  }
  errno = 0;
  if (!FileExists(value)) {
    if (errno == ENOENT || errno == ENOTDIR) return 0;
    // The look-up fails without a reason only for a name too long for it.
    *reason = errno != 0 ? errno : ENAMETOOLONG;
    return -1;
  }
  StringCopy(buffer, value, size);
  return 1;
}

static void ReportUnopenedDefaultFile(const char* name, const char* why) {
  HostPrint("%s: unable to open default file \"%s\": %s\n", PROGRAM_NAME, name, why);
}

// Opens the default file as a regular file; reports why not, else.
static int OpenDefaultFile(ProgramRun* run, const char* name, TextFile* input) {
  HostFileStatus* status = &run->defaultFile.status;
  bool found = HostFileStatusOf(name, status);
  if (found && !status->regular) {
    ReportUnopenedDefaultFile(name, "not a regular file");
    return 0;
  }
  errno = 0;
  if (!OpenFile(name, name, "r", input)) {
    ReportUnopenedDefaultFile(name, HostErrorText(errno != 0 ? errno : ENOMEM));
    return 0;
  }
  if (found) run->defaultFile.name = name;
  return 1;
}

// The default file's pass, recorded: what it read goes into the record of
// every page, since its macros and options shape them all.
static int RunDefaultFile(ProgramRun* run);

int ProcessDefaultFile(ProgramRun* run) {
  StartPageRecord(&run->defaultRecord, 0, false);
  int result = RunDefaultFile(run);
  StopPageRecord(&run->defaultRecord);
  return result;
}

static int RunDefaultFile(ProgramRun* run) {
  char* name = run->defaultFilename;
  name[0] = '\0';
  run->defaultFilePath[0] = '\0';
  int reason = 0;
  int named = GetDefaultFilename(name, sizeof run->defaultFilename, &reason);
  if (named == 0) return 1;
  if (named < 0) {
    ReportUnopenedDefaultFile(HostGetEnv(DEFAULT_FILE_VARIABLE), HostErrorText(reason));
    return 0;
  }
  // A name that stays right when a response file's directory form changes
  // the current directory later: made absolute now.
  MakeAbsoluteName(name, run->defaultFilePath, sizeof run->defaultFilePath);
  ReportWatchedInput(run, name);
  TextFile input;
  if (!OpenDefaultFile(run, name, &input)) return 0;
  TextFile output;
  CreateNullWriteFile(&output);
  Task task =
      OutermostTask(&run->context, &input, &output, &run->context.globalStore, name, nullptr);
  HostPrintProgress("%s: Processing default file \"%s\" ... \n", PROGRAM_NAME, name);
  ClearPageRefusals(&run->context);
  int result = ProcessTask(&task) && !HasPageRefusals(&run->context);
  // The default file is a build of its own: its IFs are checked at its end.
  if (!EndIfNameChecks(&run->context, result != 0)) result = 0;
  EndOpenBlocks(&run->context, result != 0);
  CloseFile(&input);
  CloseFile(&output);
  return result;
}

bool NextResponseWord(char** cursor, ResponseWord* word) {
  char* at = *cursor;
  while (*at == ' ' || *at == '\t') ++at;
  if (*at == '\0') return false;
  word->quoted = *at == '"';
  if (word->quoted) {
    word->text = ++at;
    while (*at != '\0' && *at != '"') ++at;
  } else {
    word->text = at;
    while (*at != '\0' && *at != ' ' && *at != '\t') ++at;
  }
  if (*at != '\0') *at++ = '\0';
  *cursor = at;
  return true;
}

void ReadResponseWords(ProgramRun* run, TextFile* file, char* line, const char** first,
                       const char** second) {
  *first = nullptr;
  *second = nullptr;
  char* cursor = line;
  ResponseWord word;
  while (NextResponseWord(&cursor, &word)) {
    if (word.text[0] == '\0') continue;
    if (!word.quoted && word.text[0] == ';') break;
    if (!word.quoted && IsOptionArgument(word.text)) {
      Task options = OptionTask(run);
      ParseOptionText(&run->context.options, word.text, ApplyOptionChange, &options);
    } else if (*first == nullptr) {
      *first = word.text;
    } else if (*second == nullptr) {
      *second = word.text;
    } else {
      PrintFileMessage(&run->context.messages, MSG_WARNING, file,
                       "extra option \"%s\" specified in response file, ignoring", word.text);
    }
  }
}

// One response-file line; a line without names leaves the result at 1.
int ProcessResponseLine(ProgramRun* run, TextFile* file, char* line, uint32_t lineNumber) {
  const char* first;
  const char* second;
  TextFile at = *file;
  at.lineNumber = lineNumber;
  ReadResponseWords(run, &at, line, &first, &second);
  if (first == nullptr) return 1;
  if (second != nullptr) return ProcessSourceFile(run, first, second);
  return ProcessResponseFile(run, first);
}

int KeepGoing(ProgramRun* run, int result) {
  if (result == 1 || !run->keepGoing || HostInterrupted()) return result;
  ++run->failures;
  return 1;
}

// Passes over the rest of the current line, up to and with its line end.
static void SkipRestOfLine(TextFile* file) {
  char c;
  while (GetFileChar(file, &c) && c != '\n') {
  }
}

// One line, whole, into a buffer of RESPONSE_LINE_LENGTH + 1; END at the
// end of the file and at an empty line, TOO_LONG (the line passed over)
// when the line does not fit.
ResponseLine ReadResponseLine(TextFile* file, char* line, uint32_t* lineNumber) {
  *lineNumber = file->lineNumber;
  size_t count = 0;
  char c;
  while (GetFileChar(file, &c) && c != '\n') {
    if (count == RESPONSE_LINE_LENGTH) return ResponseLine::TOO_LONG;
    line[count++] = c;
  }
  line[count] = '\0';
  return count > 0 ? ResponseLine::READ : ResponseLine::END;
}

// After the empty line that ended the file: a line with something on it
// further on was meant to be read, so the end is worth a warning, once.
static void WarnOfLinesAfterEnd(ProgramRun* run, TextFile* file) {
  uint32_t emptyLine = file->lineNumber - 1;
  char c;
  while (GetFileChar(file, &c)) {
    if (c == ' ' || c == '\t' || c == '\n') continue;
    MessagePlace place = FileLinePlace(&run->context.messages, file, emptyLine);
    PrintMessageAtPlace(&run->context.messages, MSG_WARNING, &place,
                        "empty line ends the response file; the lines after it are not read");
    return;
  }
}

int EndResponseLines(ProgramRun* run, TextFile* file, ResponseLine read) {
  if (read == ResponseLine::TOO_LONG) {
    PrintFileMessage(&run->context.messages, MSG_ERROR, file,
                     "line longer than %zu characters in response file, not used",
                     RESPONSE_LINE_LENGTH);
    SkipRestOfLine(file);
    return 0;
  }
  WarnOfLinesAfterEnd(run, file);
  return 1;
}

static int ReadResponseLines(ProgramRun* run, TextFile* file) {
  if (run->jobs > 1) return ReadResponseLinesAhead(run, file);
  char line[RESPONSE_LINE_LENGTH + 1];
  int result = 1;
  while (result == 1) {
    uint32_t lineNumber;
    ResponseLine read = ReadResponseLine(file, line, &lineNumber);
    if (read == ResponseLine::END) return EndResponseLines(run, file, read);
    result = read == ResponseLine::READ ? ProcessResponseLine(run, file, line, lineNumber)
                                        : EndResponseLines(run, file, read);
    result = KeepGoing(run, result);
  }
  return result;
}

int RunResponseLines(ProgramRun* run, TextFile* file) { return ReadResponseLines(run, file); }

// Splits a directory-form name ("dir\" or "dir/") into the directory and
// the response file in it; 0 when either does not fit its buffer.
static int BuildDirectoryForm(const char* name, char* directory, char* filename) {
  size_t length = std::strlen(name);
  if (length >= FILENAME_SIZE) return 0;
  StringCopy(directory, name, FILENAME_SIZE);
  directory[length - 1] = '\0';
  size_t needed = (length - 1) + 1 + std::strlen(DEFAULT_RESPONSE_FILE);
  if (needed >= FILENAME_SIZE) return 0;
  StringCopy(filename, directory, FILENAME_SIZE);
  filename[length - 1] = '/';
  StringCopy(filename + length, DEFAULT_RESPONSE_FILE, FILENAME_SIZE - length);
  return 1;
}

static int ProcessResponseFileAt(ProgramRun* run, const char* name) {
  char directory[FILENAME_SIZE];
  char builtName[FILENAME_SIZE];
  const char* filename = name;
  size_t length = std::strlen(name);
  bool directoryForm = length > 0 && (name[length - 1] == '/' || name[length - 1] == '\\');
  if (directoryForm) {
    if (!BuildDirectoryForm(name, directory, builtName)) {
      HostPrint("%s: response file directory \"%s\" is too long (at most %zu characters)\n",
                PROGRAM_NAME, name, FILENAME_SIZE - 1 - 1 - std::strlen(DEFAULT_RESPONSE_FILE));
      return 0;
    }
    filename = builtName;
  }
  TextFile file;
  ReportWatchedInput(run, filename);
  if (!OpenFile(filename, filename, "r", &file)) {
    HostPrint("%s: unable to open \"%s\" as a response file\n", PROGRAM_NAME, name);
    return 0;
  }
  HostPrintProgress("%s: Processing response file \"%s\" ...\n", PROGRAM_NAME, file.name);
  RunInput* input = &run->responseFiles[run->responseDepth - 1];
  input->name = HostFileStatusOf(filename, &input->status) ? file.name : nullptr;
  char savedDirectory[DIRECTORY_SIZE];
  // The file's name stays relative to where it was opened, for its messages.
  char openedPrefix[MESSAGE_PREFIX_SIZE];
  StringCopy(openedPrefix, run->context.messages.prefix, sizeof openedPrefix);
  file.prefix = openedPrefix;
  if (directoryForm) {
    if (!HostGetCurrentDirectory(savedDirectory, sizeof savedDirectory) ||
        !ChangeJobDirectory(run, directory)) {
      HostPrint("%s: unable to change to directory \"%s\"\n", PROGRAM_NAME, directory);
      CloseFile(&file);
      return 0;
    }
  }
  int result = ReadResponseLines(run, &file);
  input->name = nullptr;
  CloseFile(&file);
  if (directoryForm && !ChangeJobDirectory(run, savedDirectory)) {
    HostPrint("%s: unable to change back to directory \"%s\"\n", PROGRAM_NAME, savedDirectory);
    result = 0;
  }
  return result;
}

int ProcessResponseFile(ProgramRun* run, const char* name) {
  if (run->responseDepth >= MAX_RESPONSE_DEPTH) {
    HostPrint("%s: response file \"%s\" nested more than %u deep (does it name itself?)\n",
              PROGRAM_NAME, name, MAX_RESPONSE_DEPTH);
    return 0;
  }
  run->responseFiles[run->responseDepth].name = nullptr;
  ++run->responseDepth;
  int result = ProcessResponseFileAt(run, name);
  --run->responseDepth;
  return result;
}

constexpr const char* HELP_ARGUMENT = "--help";
constexpr const char* VERSION_ARGUMENT = "--version";
constexpr const char* DEPFILE_WORD = "DEPFILE";
constexpr const char* DIRECTORY_WORD = "DIRECTORY";
constexpr const char* JOBS_WORD = "JOBS";
constexpr const char* KEEPGOING_WORD = "KEEPGOING";
constexpr const char* SAFE_WORD = "SAFE";
constexpr const char* SYNC_WORD = "SYNC";
// A watch's build of at most this many pages runs its lines in order.
constexpr uint32_t SELECTION_IN_ORDER = 32;

// The value of "-WORD=VALUE" (any case), "" for "-WORD" alone, or none.
static const char* DriverOptionValue(const char* argument, const char* word) {
  size_t length = std::strlen(word);
  if (argument[0] != '-' || !NamesEqualN(argument + 1, word, length)) return nullptr;
  const char* rest = argument + 1 + length;
  if (*rest == '\0') return rest;
  return *rest == '=' && rest[1] != '\0' ? rest + 1 : nullptr;
}

// One page at a time per processor: the default, and -JOBS alone.
static unsigned DefaultJobCount() {
  unsigned count = HostProcessorCount();
  return count < MAX_WORKERS ? count : MAX_WORKERS;
}

// -JOBS: one page at a time per processor; -JOBS=N: N at a time. 1 when
// the count is one wox takes, else 0 (reported).
static int ReadJobCount(ProgramRun* run, const char* value) {
  if (*value == '\0') {
    run->jobs = DefaultJobCount();
    return 1;
  }
  unsigned count = 0;
  const char* digit = value;
  while (*digit >= '0' && *digit <= '9' && count <= MAX_WORKERS) {
    count = count * 10 + static_cast<unsigned>(*digit++ - '0');
  }
  if (*digit != '\0' || count < 1 || count > MAX_WORKERS) {
    HostPrint("%s: -JOBS=%s: the number of pages built at once must be from 1 to %u\n",
              PROGRAM_NAME, value, MAX_WORKERS);
    return 0;
  }
  run->jobs = count;
  return 1;
}

// -SAFE=DIR: safe mode on, as -SAFE alone turns it on, in the tree named.
static int TurnSafeModeOn(ProgramRun* run) {
  Task options = OptionTask(run);
  ParseOptionText(&run->context.options, SAFE_WORD, ApplyOptionChange, &options);
  return 1;
}

// The options of the command line that the driver itself serves:
// -DEPFILE (OUTPUT.d beside each output), -DEPFILE=NAME (one page's, named
// from where wox started), -DIRECTORY=DIR (the jobs run there), -JOBS and
// -SAFE=DIR (safe mode's tree, resolved from where wox started).
// 1 when the argument is one of them, 0 when none, -1 when it is wrong
// (reported).
static int ReadDriverArgument(ProgramRun* run, const char* argument) {
  if (int watch = ReadWatchArgument(&run->watch, argument)) return watch;
  if (int site = ReadSiteArgument(&run->site, argument)) return site;
  if (const char* value = DriverOptionValue(argument, JOBS_WORD)) {
    return ReadJobCount(run, value) ? 1 : -1;
  }
  if (const char* value = DriverOptionValue(argument, DEPFILE_WORD)) {
    run->depfileMode = *value == '\0' ? DEPFILE_BESIDE : DEPFILE_NAMED;
    if (*value != '\0') MakeAbsoluteName(value, run->depfileName, sizeof run->depfileName);
    run->depfileGiven = value;
    return 1;
  }
  if (const char* value = DriverOptionValue(argument, SAFE_WORD); value && *value != '\0') {
    return NameSafeTree(&run->context, value) ? TurnSafeModeOn(run) : -1;
  }
  if (const char* value = DriverOptionValue(argument, SYNC_WORD)) {
    if (*value != '\0') return 0;
    HostSetSyncOutputs(true);
    return 1;
  }
  if (const char* value = DriverOptionValue(argument, KEEPGOING_WORD)) {
    if (*value != '\0') return 0;
    run->keepGoing = true;
    return 1;
  }
  const char* directory = DriverOptionValue(argument, DIRECTORY_WORD);
  if (directory == nullptr || *directory == '\0') return 0;
  run->directory = directory;
  return 1;
}

// After a run that went past failed lines: how many, since each was
// reported where it happened, possibly pages and pages before.
static void ReportFailures(const ProgramRun* run) {
  if (run->failures == 0) return;
  const char* noun = run->failures == 1 ? "failure" : "failures";
  HostPrint("%s: %u %s, reported above; the rest of the run went on (-KEEPGOING)\n", PROGRAM_NAME,
            static_cast<unsigned>(run->failures), noun);
}

// A word of the site file, taken as the same word on the command line.
static int TakeSiteWord(ProgramRun* run, const char* word) {
  if (int driver = ReadDriverArgument(run, word)) return driver > 0;
  if (!IsOptionArgument(word)) return 0;
  Task options = OptionTask(run);
  ParseOptionText(&run->context.options, word, ApplyOptionChange, &options);
  return 1;
}

// "wox" with options alone, in a directory that holds a site file: the
// site file's options come first, the command line's after them.
static bool NamesNoFile(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, HELP_ARGUMENT) == 0 || !IsOptionArgument(argument)) return false;
    if (NamesSite(argument)) return false;
  }
  return true;
}

// Reads the arguments; returns -1 to go on, or the exit code to end with.
static int ReadArguments(ProgramRun* run, int argc, char** argv, const char** responseFile,
                         const char** first, const char** second, bool* help) {
  if (NamesNoFile(argc, argv) && FileExists(SITE_FILE) && !ReadSiteFile(run, TakeSiteWord)) {
    return 1;
  }
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, HELP_ARGUMENT) == 0) {
      *help = true;
    } else if (int driver = ReadDriverArgument(run, argument)) {
      if (driver < 0) return 1;
    } else if (IsOptionArgument(argument)) {
      Task options = OptionTask(run);
      ParseOptionText(&run->context.options, argument, ApplyOptionChange, &options);
    } else if (argument[0] == '@') {
      *responseFile = argument[1] != '\0' ? argument + 1 : DEFAULT_RESPONSE_FILE;
    } else if (*first == nullptr) {
      *first = argument;
    } else if (*second == nullptr) {
      *second = argument;
    } else {
      HostPrint("%s: unknown argument \"%s\" specified\n", PROGRAM_NAME, argument);
      return 1;
    }
  }
  return -1;
}

static int RunWithOptions(ProgramRun* run, int argc, char** argv) {
  const char* responseFile = nullptr;
  const char* first = nullptr;
  const char* second = nullptr;
  bool help = false;
  int code = ReadArguments(run, argc, argv, &responseFile, &first, &second, &help);
  if (help) {
    PrintHelp();
    return 0;
  }
  if (code >= 0) return code;
  if (run->site.source != nullptr && (responseFile != nullptr || first != nullptr)) {
    HostPrint("%s: -SITE=%s builds the whole site: name no page or response file with it\n",
              PROGRAM_NAME, run->site.source);
    return 1;
  }
  bool site = run->site.source != nullptr;
  if (site && run->site.output == nullptr) {
    HostPrint("%s: -SITE=%s needs -OUTPUT=DIR, the tree its pages go to\n", PROGRAM_NAME,
              run->site.source);
    return 1;
  }
  if (run->depfileMode == DEPFILE_NAMED && responseFile != nullptr) {
    HostPrint("%s: -DEPFILE=NAME is for one page; for a response file use -DEPFILE\n",
              PROGRAM_NAME);
    return 1;
  }
  if (IsOptionEnabled(&run->context.options, "USAGE") ||
      (responseFile == nullptr && first == nullptr && !site)) {
    PrintUsage();
    return 1;
  }
  if (responseFile == nullptr && second == nullptr && !site) {
    HostPrint(
        "%s: no output file named for \"%s\": give the reformatted HTML file after it "
        "(\"-\" for standard output)\n",
        PROGRAM_NAME, first);
    return 1;
  }
  if (run->watch.mode != WatchRequest::NONE) {
    if (run->watchBuild != nullptr) {
      run->keepGoing = true;
      // A few pages chosen among thousands: the lines are gone through
      // faster in one process than handed to workers.
      if (IsWatchSelection(run) && run->watchBuild->selection->used <= SELECTION_IN_ORDER) {
        run->jobs = 1;
      }
    } else if (responseFile == nullptr && !site) {
      HostPrint(
          "%s: -WATCH and -SERVE build the pages of a response file: give @FILE (@ alone: "
          "%s)\n",
          PROGRAM_NAME, DEFAULT_RESPONSE_FILE);
      return 1;
    } else {
      return WatchSite(run, argc, argv);
    }
  }
  if (!InitializeVariableStore(&run->context.globalStore)) {
    HostPrint("%s: unable to initialize global variable store (out of memory?)\n", PROGRAM_NAME);
    return 1;
  }
  // The default file is the site owner's: a run without its settings (SAFE
  // among them) would build what the owner forbids.
  if (!ProcessDefaultFile(run)) {
    HostPrint("%s: default file \"%s\" was not read whole, no file is built\n", PROGRAM_NAME,
              HostGetEnv(DEFAULT_FILE_VARIABLE));
    DestroyVariableStore(&run->context.globalStore);
    return 1;
  }
  if (run->directory != nullptr && !ChangeJobDirectory(run, run->directory)) {
    HostPrint("%s: unable to change to directory \"%s\"\n", PROGRAM_NAME, run->directory);
    DestroyVariableStore(&run->context.globalStore);
    return 1;
  }
  // One page that nothing checks against the log: a build tool's run.
  bool unchecked =
      responseFile == nullptr && !site && !IsOptionEnabled(&run->context.options, "DEPEND");
  int opened = IsWatchSelection(run) ? OpenBuildLogToAppend(&run->log, nullptr)
               : unchecked           ? OpenBuildLogUnchecked(&run->log, nullptr)
                                     : OpenBuildLog(&run->log, nullptr);
  if (!opened) {
    HostPrint("%s: unable to read the build log (out of memory?)\n", PROGRAM_NAME);
    DestroyVariableStore(&run->context.globalStore);
    return 1;
  }
  int result = site                      ? BuildSite(run)
               : responseFile != nullptr ? ProcessResponseFile(run, responseFile)
                                         : ProcessSourceFile(run, first, second);
  CloseBuildLog(&run->log);
  FreePageRecord(&run->record);
  FreePageRecord(&run->defaultRecord);
  DestroyVariableStore(&run->context.globalStore);
  ReportFailures(run);
  return result == 1 && run->failures == 0 ? 0 : 1;
}

// Every state at its start; the option store comes next, and can fail.
static void InitializeProgramRun(ProgramRun* run) {
  InitializeRunContext(&run->context);
  run->defaultFilename[0] = '\0';
  run->defaultFilePath[0] = '\0';
  run->defaultFile.name = nullptr;
  run->responseDepth = 0;
  run->depfileMode = DEPFILE_NONE;
  run->depfileName[0] = '\0';
  run->depfileGiven = nullptr;
  run->directory = nullptr;
  run->jobs = 1;
  InitializeBuildLog(&run->log);
  run->pagePrefix[0] = '\0';
  run->pagePrefixKnown = false;
  run->jobDirectory[0] = '\0';
  run->jobDirectoryKnown = false;
  InitializePageRecord(&run->record);
  InitializePageRecord(&run->defaultRecord);
  run->keepGoing = false;
  run->failures = 0;
  InitializeWatchOptions(&run->watch);
  InitializeSiteOptions(&run->site);
  run->watchBuild = nullptr;
}

static int InitializeRunOptions(ProgramRun* run) {
  Task options = OptionTask(run);
  return InitializeOptions(&run->context.options, ApplyOptionChange, &options);
}

int StartProgramRun(ProgramRun* run) {
  InitializeProgramRun(run);
  if (!InitializeRunOptions(run)) return 0;
  if (!InitializeVariableStore(&run->context.globalStore)) {
    DestroyOptions(&run->context.options);
    return 0;
  }
  return 1;
}

void EndProgramRun(ProgramRun* run) {
  CloseBuildLog(&run->log);
  FreePageRecord(&run->record);
  FreePageRecord(&run->defaultRecord);
  DestroyVariableStore(&run->context.globalStore);
  DestroyOptions(&run->context.options);
  ReleaseFileCache(&run->context.fileCache);
  ReleaseSiteFile();
}

// Whether the command line asks for silence (-SILENT, in any case): known
// before the banner, which is then not printed.
static bool AsksForSilence(int argc, char** argv) {
  bool silent = false;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (!IsOptionArgument(argument)) continue;
    if (NamesEqual(argument + 1, "SILENT")) silent = true;
    if (NamesEqual(argument + 1, "NOSILENT")) silent = false;
  }
  return silent;
}

// Whether the command line sends the page to standard output: "-" as its
// second file name. The banner then goes to standard error already.
static bool WritesStandardOutput(int argc, char** argv) {
  int names = 0;
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '@') return false;
    if (IsOptionArgument(argument)) continue;
    if (++names == 2) return IsStandardStreamName(argument);
  }
  return false;
}

int RunProgram(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], VERSION_ARGUMENT) == 0) {
      HostPrint("%s %d.%02d\n", PROGRAM_NAME, VERSION_MAJOR, VERSION_MINOR);
      return 0;
    }
  }
  HostCatchInterrupts();
  if (WritesStandardOutput(argc, argv)) HostConsoleToErrors();
  if (AsksForSilence(argc, argv)) HostSetSilent(true);
  // A build the watch started: its banner was printed by the watch.
  if (const char* handles = HostGetEnv(WATCH_BUILD_VARIABLE)) {
    InitializeMemoryPool();
    HostAtExit(ReleaseMemoryPool);
    return RunWatchBuild(argc, argv, handles);
  }
  PrintBanner();
  if (argc < 2 && !FileExists(SITE_FILE)) {
    PrintUsage();
    return 1;
  }
  InitializeMemoryPool();
  HostAtExit(ReleaseMemoryPool);
  return RunFromArguments(argc, argv, nullptr);
}

int RunFromArguments(int argc, char** argv, const WatchBuild* build) {
  ProgramRun run;
  InitializeProgramRun(&run);
  run.watchBuild = build;
  // The program builds a response file's pages on every processor unless
  // told otherwise; runs made by tests and fuzzing stay in one process.
  run.jobs = DefaultJobCount();
  if (!InitializeRunOptions(&run)) {
    HostPrint("%s: fatal error, unable to initialize internal options\n", PROGRAM_NAME);
    return 1;
  }
  int code = RunWithOptions(&run, argc, argv);
  ReleaseSiteFile();
  DestroyOptions(&run.context.options);
  ReleaseFileCache(&run.context.fileCache);
  // The watch ends at an interrupt, and says so itself.
  bool watching = run.watch.mode != WatchRequest::NONE && build == nullptr;
  if (HostInterrupted() && !watching) {
    HostPrint("%s: interrupted\n", PROGRAM_NAME);
    return 1;
  }
  return code;
}
