// The file job. The output is written under a temporary name and takes its
// place only when every pass succeeded and every byte was stored; a failed
// job drops it unless PRECIOUS is on and leaves the last good page, which
// the build log marks as failed, so that neither a partial output nor an
// old one is ever taken for a finished one. A job whose output is one of its
// own inputs is refused before anything is written. In safe mode a job reads
// and writes only inside the run's tree, and what its passes change in the
// run's settings ends with it.
#include "driver/job.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "driver/banner.h"
#include "driver/buildlog.h"
#include "driver/depend.h"
#include "driver/depfile.h"
#include "driver/record.h"
#include "driver/run.h"
#include "markup/filecache.h"
#include "markup/inputs.h"
#include "markup/settings.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/access.h"
#include "platform/console.h"
#include "platform/host.h"
#include "platform/journal.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/conditional.h"
#include "tags/filetag.h"
#include "tags/taskloop.h"
#include "vars/varstore.h"

struct FileJob {
  ProgramRun* run;
  const char* sourceName;
  const char* outputName;
  char projectDefault[DIRECTORY_SIZE];
  VarStore fileStore;
  VarStore altTextStore;
  TextFile output;
  bool precious;  // PRECIOUS as it stood when the last pass ended
  bool safe;      // SAFE as it stood when the job started
};

// 1 when the output is up to date with every file that goes into it, 0 when
// it must be built, -1 when the check failed.
static int CheckJobDependencies(FileJob* job) {
  if (IsStandardStreamName(job->sourceName) || IsStandardStreamName(job->outputName)) return 0;
  RunContext* run = &job->run->context;
  if (!IsOptionEnabled(&run->options, "DEPEND")) return 0;
  // The watch chose the page because a file it read changed.
  if (IsWatchSelection(job->run)) return 0;
  // The record of the page's last build knows what it read, names made
  // through macros and found along the search path among them.
  int logged =
      CheckBuildLog(&job->run->log, job->outputName, job->sourceName, job->run->record.settings);
  if (logged >= 0) return logged;
  // The watch maps changes to pages by their entries: a page the log does
  // not know is built once, so that its entry says what it reads.
  if (job->run->watchBuild != nullptr) return 0;
  int result = 1;
  const char* defaultFile = job->run->defaultFilePath;
  if (defaultFile[0] != '\0') result = CheckDependencies(run, defaultFile, job->outputName);
  if (result == 1 && job->projectDefault[0] != '\0') {
    result = CheckDependencies(run, job->projectDefault, job->outputName);
  }
  if (result == 1) result = CheckDependencies(run, job->sourceName, job->outputName);
  return result;
}

static int RefuseOutput(const FileJob* job, const char* role, const char* name) {
  HostPrint("%s: output file \"%s\" is also the %s \"%s\", not processed\n", PROGRAM_NAME,
            job->outputName, role, name);
  return 1;
}

// Whether the output, if it exists, is the source, the project default file,
// the default file or a response file being read: writing it would destroy
// what the job reads. Files met during the passes are checked as they open.
static int IsOutputAnInput(const FileJob* job) {
  HostFileStatus output;
  if (IsStandardStreamName(job->outputName) || !HostFileStatusOf(job->outputName, &output)) {
    return 0;
  }
  HostFileStatus input;
  if (HostFileStatusOf(job->sourceName, &input) && HostIsSameFile(input, output)) {
    return RefuseOutput(job, "source file", job->sourceName);
  }
  if (job->projectDefault[0] != '\0' && HostFileStatusOf(job->projectDefault, &input) &&
      HostIsSameFile(input, output)) {
    return RefuseOutput(job, "project default file", job->projectDefault);
  }
  const char* role = nullptr;
  const char* name = nullptr;
  if (IsRunInput(job->run, output, &role, &name)) return RefuseOutput(job, role, name);
  // The build log is what the run reads and writes besides the pages;
  // named as here when it lies here.
  // Looked at unobserved: the page is not made from the log, and a record
  // naming it would be out of date at the next append.
  const BuildLog* log = &job->run->log;
  const HostAccessObserver* observer = HostObserveAccesses(nullptr);
  bool isLog =
      log->open && HostFileStatusOf(log->file.path, &input) && HostIsSameFile(input, output);
  HostObserveAccesses(observer);
  if (isLog) {
    char here[DIRECTORY_SIZE];
    bool local = HostAbsolutePath(BUILD_LOG_NAME, here, sizeof here) &&
                 std::strcmp(here, log->file.path) == 0;
    return RefuseOutput(job, "build log", local ? BUILD_LOG_NAME : log->file.path);
  }
  return 0;
}

static void DestroyJobStores(FileJob* job) {
  DestroyVariableStore(&job->fileStore);
  DestroyVariableStore(&job->altTextStore);
}

static int RunPass(FileJob* job, TextFile* input) {
  Task task = OutermostTask(&job->run->context, input, &job->output, &job->fileStore,
                            job->sourceName, &job->altTextStore);
  return ProcessTask(&task);
}

// The project default pass; its OPT tags change the global options.
static int RunProjectDefaultPass(FileJob* job) {
  TextFile input;
  if (!OpenCachedFile(&job->run->context.fileCache, job->projectDefault, job->projectDefault,
                      &input)) {
    HostPrint("%s: unable to open file \"%s\" for reading\n", PROGRAM_NAME, job->projectDefault);
    return 0;
  }
  if (!AdmitInputFile(&job->run->context, &input)) {
    CloseFile(&input);
    return ReportOutsideTree(&job->run->context, "default project file", job->projectDefault,
                             job->projectDefault);
  }
  HostPrintProgress("%s: Processing default project file \"%s\" ...\n", PROGRAM_NAME,
                    job->projectDefault);
  int result = RunPass(job, &input);
  CloseFile(&input);
  // Checked to its end; a refusal in it fails the page before its source.
  bool refused = HasPageRefusals(&job->run->context);
  if (refused) result = 0;
  job->precious = IsOptionEnabled(&job->run->context.options, "PRECIOUS") && !refused;
  if (!result) {
    HostPrint("%s: error during processing of default project file \"%s\"\n", PROGRAM_NAME,
              job->projectDefault);
  }
  return result;
}

// The pass of the template of that name; -1 when it is refused before it.
static int RunNamedTemplate(FileJob* job, const char* templateName) {
  TextFile input;
  if (!OpenCachedFile(&job->run->context.fileCache, templateName, templateName, &input)) {
    HostPrint("%s: unable to open template file \"%s\"\n", PROGRAM_NAME, templateName);
    return -1;
  }
  if (!AdmitInputFile(&job->run->context, &input)) {
    CloseFile(&input);
    ReportOutsideTree(&job->run->context, "template file", templateName, templateName);
    return -1;
  }
  if (IsOutputOf(&input, &job->output)) {
    RefuseOutput(job, "template file", templateName);
    CloseFile(&input);
    return -1;
  }
  HostPrintProgress("%s: Processing template file \"%s\" ...\n", PROGRAM_NAME, templateName);
  int result = RunPass(job, &input);
  RemoveVariable(&job->fileStore, TEMPLATE_VARIABLE);
  CloseFile(&input);
  return result;
}

// The template pass, when the source (or anything before it) named one. At
// most one runs: a template named during it, or a name that the WOXDEF
// default file left in the global store, starts no further pass. -1 when
// the template is refused before its pass (reported here).
static int RunTemplatePass(FileJob* job) {
  if (!VariableExists(&job->fileStore, TEMPLATE_VARIABLE)) return 1;
  // A copy of the name, whole: the pass may name another template.
  char* templateName = DuplicateString(GetVariableValue(&job->fileStore, TEMPLATE_VARIABLE));
  if (templateName == nullptr) {
    HostPrint("%s: unable to open template file \"%s\"\n", PROGRAM_NAME,
              GetVariableValue(&job->fileStore, TEMPLATE_VARIABLE));
    return -1;
  }
  int result = RunNamedTemplate(job, templateName);
  FreeMemory(templateName, "wox");
  return result;
}

// The source: standard input for "-", else the file, which safe mode
// admits only inside the run's tree.
static int OpenSource(FileJob* job, TextFile* input) {
  if (IsStandardStreamName(job->sourceName)) {
    if (OpenStandardInput(input)) return 1;
  } else if (OpenFile(job->sourceName, job->sourceName, "r", input)) {
    if (AdmitInputFile(&job->run->context, input)) return 1;
    CloseFile(input);
    return ReportOutsideTree(&job->run->context, "source file", job->sourceName, job->sourceName);
  }
  HostPrint("%s: unable to open file \"%s\" for reading\n", PROGRAM_NAME, job->sourceName);
  return 0;
}

// The source and template passes, into the per-file option store.
static int RunSourcePasses(FileJob* job) {
  TextFile input;
  if (!OpenSource(job, &input)) return 0;
  input.pageSource = true;
  OptionSet* options = &job->run->context.options;
  HostPrintProgress("%s: Processing file \"%s\" to output file \"%s\" ...\n", PROGRAM_NAME,
                    job->sourceName, job->outputName);
  int result = RunPass(job, &input);
  CloseFile(&input);
  // A page that safe mode refused something goes on to its template, so
  // that its refusals are all reported; then it fails.
  if (result) result = RunTemplatePass(job);
  bool refused = HasPageRefusals(&job->run->context);
  if (result > 0 && refused) result = 0;
  // Every pass of the page has declared what it declares: strict mode's
  // IF check can be made.
  if (!EndIfNameChecks(&job->run->context, result > 0)) result = 0;
  if (result == 0) {
    HostPrint("\n%s: error encountered, file \"%s\" not completed\n\n", PROGRAM_NAME,
              job->outputName);
  }
  // Nothing of a refused page takes the last good one's place.
  job->precious = IsOptionEnabled(options, "PRECIOUS") && !refused;
  return result > 0;
}

// The page's record into the build log; 0 when it could not be logged.
static int AppendPageEntry(ProgramRun* run, const char* sourceName, const char* outputName) {
  char* text;
  size_t length;
  if (!FormatBuildEntry(&run->record, outputName, sourceName, &text, &length)) return 0;
  int logged = AppendBuildEntry(&run->log, text, length);
  FreeMemory(text, "wox");
  return logged;
}

// Just before a page built in its turn takes its name, its entry goes into
// the build log: a run killed in between leaves an entry for a page that
// is not there, which only makes the next run build it, and never a page
// that the log does not know. (Ahead of its turn, the turn logs it.)
static void LogBeforePlacing(const HostFileStamp* stamp, void* data) {
  auto* job = static_cast<FileJob*>(data);
  PageRecord* record = &job->run->record;
  if (HostJournalActive() || IsStandardStreamName(job->sourceName)) return;
  record->result = PageResult::BUILT;
  record->placed = true;
  record->output = *stamp;
  record->logged = AppendPageEntry(job->run, job->sourceName, job->outputName) ||
                   ForgetBuildEntry(&job->run->log, job->outputName);
}

// Puts a complete output in place, or drops an incomplete one; 1 when the
// page is stored whole.
static int FinishOutput(FileJob* job, int complete) {
  int error = 0;
  PageRecord* record = &job->run->record;
  HostPlacing placing = {{}, LogBeforePlacing, job};
  int placed = CloseOutputFile(&job->output, complete, job->precious, &error, &placing);
  record->placed = placed;
  record->output = placing.stamp;
  if (placed) {
    HostPrintProgress("%s: final output file \"%s\" successfully created\n\n", PROGRAM_NAME,
                      job->outputName);
  } else if (complete) {
    HostPrint("%s: unable to write file \"%s\": %s\n", PROGRAM_NAME, job->outputName,
              HostErrorText(error));
    HostPrint("\n%s: error encountered, file \"%s\" not completed\n\n", PROGRAM_NAME,
              job->outputName);
  }
  return placed;
}

static int InitializeJobStores(FileJob* job) {
  if (!InitializeVariableStore(&job->fileStore)) return 0;
  if (!InitializeVariableStore(&job->altTextStore)) {
    DestroyVariableStore(&job->fileStore);
    return 0;
  }
  PushVariableStoreContext(&job->run->context.globalStore, &job->fileStore);
  return 1;
}

// The job's output: standard output for "-" (the console then moves to
// standard error), else the file; with its line ends as EOL says.
static int OpenJobOutput(FileJob* job) {
  RunContext* run = &job->run->context;
  int opened;
  if (IsStandardStreamName(job->outputName)) {
    HostConsoleToErrors();
    opened = OpenStandardOutput(&job->output);
  } else {
    opened = OpenOutputFile(job->outputName, job->outputName, &job->output,
                            job->safe ? SafeOutputBounds(run) : nullptr);
    // The name was admitted, but what it reached when the file was made
    // lies outside: a link was swapped meanwhile.
    if (!opened && job->safe && errno == HOST_OUTSIDE_BOUNDS) {
      return ReportOutsideTree(run, "output file", job->outputName, job->outputName);
    }
  }
  if (!opened) {
    HostPrint("%s: unable to open file \"%s\" for writing: %s\n", PROGRAM_NAME, job->outputName,
              HostErrorText(errno));
    return 0;
  }
  ReportDirectoriesMade(&job->output, job->outputName);
  const char* lineEnds = GetOptionValue(&run->options, "EOL");
  SetLineEnds(&job->output, lineEnds == nullptr || !NamesEqual(lineEnds, "LF"));
  if (IsOptionEnabled(&run->options, "CONDENSE")) SuppressLinefeeds(&job->output);
  return 1;
}

// The name of the job's dependency file, or none.
static const char* DepfileNameOf(const FileJob* job, char* buffer, size_t size) {
  const ProgramRun* run = job->run;
  // A site's one dependency file is written by the site, once.
  if (run->depfileMode == DEPFILE_NAMED) {
    return run->context.siteRoot[0] == '\0' ? run->depfileName : nullptr;
  }
  if (run->depfileMode != DEPFILE_BESIDE || IsStandardStreamName(job->outputName)) return nullptr;
  int length = std::snprintf(buffer, size, "%s.d", job->outputName);
  return length > 0 && static_cast<size_t>(length) < size ? buffer : nullptr;
}

// The same as the user gave it, for messages.
static const char* DepfileShownName(const FileJob* job, const char* name) {
  const ProgramRun* run = job->run;
  return run->depfileMode == DEPFILE_NAMED && run->depfileGiven ? run->depfileGiven : name;
}

// In safe mode the dependency file must lie in the tree as the page must:
// checked before the page is built, so that a refused one leaves nothing.
static int AdmitJobDepfile(const FileJob* job) {
  char buffer[DIRECTORY_SIZE];
  const char* name = DepfileNameOf(job, buffer, sizeof buffer);
  if (name == nullptr || AdmitOutputName(&job->run->context, name)) return 1;
  return ReportOutsideTree(&job->run->context, "dependency file", DepfileShownName(job, name),
                           name);
}

// The job's dependency file: its name and the way to the directory wox
// started in that the names in it are written behind, found once, and the
// names the page was made from, as its record has them.
struct JobDepfile {
  const char* name;
  char nameBuffer[DIRECTORY_SIZE];
  char prefix[DIRECTORY_SIZE];
  char directory[DIRECTORY_SIZE];  // the job's, absolute, ending in '/'
  char output[DIRECTORY_SIZE];
  char defaultFile[DIRECTORY_SIZE];
  DepfileInputs inputs;
};

// 0 when the job writes no dependency file.
static int FindJobDepfile(const FileJob* job, JobDepfile* depfile) {
  depfile->name = DepfileNameOf(job, depfile->nameBuffer, sizeof depfile->nameBuffer);
  if (depfile->name == nullptr) return 0;
  if (!GetDepfilePrefix(job->run->context.startDirectory, depfile->prefix,
                        sizeof depfile->prefix)) {
    depfile->prefix[0] = '\0';
  }
  const char* defaultFile = job->run->defaultFilePath;
  bool named = defaultFile[0] != '\0' &&
               HostAbsolutePath(defaultFile, depfile->defaultFile, sizeof depfile->defaultFile);
  if (!HostAbsolutePath("", depfile->directory, sizeof depfile->directory) ||
      !HostAbsolutePath(job->outputName, depfile->output, sizeof depfile->output)) {
    depfile->directory[0] = '\0';
    depfile->output[0] = '\0';
  }
  depfile->inputs = {&job->run->record, depfile->directory, depfile->output,
                     named ? depfile->defaultFile : nullptr};
  return 1;
}

// Before the page is put in place: a page whose dependency file cannot
// name every file it was made from fails, so that no build tool ever sees
// it up to date without them.
static int CheckJobDepfileNames(const FileJob* job, const JobDepfile* depfile) {
  return CheckDepfileNames(job->outputName, job->run->defaultFilePath, &depfile->inputs,
                           depfile->prefix);
}

// Safe mode's tree was checked before the page was built (AdmitJobDepfile);
// the file is placed within it as the page was. It is no input of the
// page: its placing goes into no record.
static int WriteJobDepfile(const FileJob* job, const JobDepfile* depfile) {
  const char* bounds = job->safe ? SafeOutputBounds(&job->run->context) : nullptr;
  const HostAccessObserver* observer = HostObserveAccesses(nullptr);
  int written =
      WriteDepfile(depfile->name, DepfileShownName(job, depfile->name), bounds, job->outputName,
                   job->run->defaultFilePath, &depfile->inputs, depfile->prefix);
  HostObserveAccesses(observer);
  return written;
}

static int PushJobOptions(OptionSet* options) {
  if (PushLocalOptionStore(options)) return 1;
  HostPrint("%s: unable to initialize local option store\n", PROGRAM_NAME);
  return 0;
}

// The passes into an open output, and the output put in place or dropped.
// The project default pass changes the global options, except in safe
// mode, where the job's own store is pushed before it: nothing a job sets
// outlasts it then.
static int BuildOutput(FileJob* job) {
  OptionSet* options = &job->run->context.options;
  job->precious = IsOptionEnabled(options, "PRECIOUS");
  bool pushed = job->safe && PushJobOptions(options);
  int result = !job->safe || pushed;
  if (result && job->projectDefault[0] != '\0') result = RunProjectDefaultPass(job);
  if (result && !pushed) {
    pushed = PushJobOptions(options);
    result = pushed;
  }
  if (result) result = RunSourcePasses(job);
  EndOpenBlocks(&job->run->context, result != 0);
  EndIfNameChecks(&job->run->context, false);  // a page that stopped before its passes ended
  if (pushed) PopLocalOptionStore(options);
  JobDepfile depfile;
  bool depends = result && FindJobDepfile(job, &depfile);
  if (depends) result = CheckJobDepfileNames(job, &depfile);
  result = FinishOutput(job, result);
  if (result && depends) result = WriteJobDepfile(job, &depfile);
  return result;
}

static int BuildJob(FileJob* job) {
  if (!InitializeJobStores(job)) {
    HostPrint("%s: unable to initialize the variable stores for \"%s\" (out of memory?)\n",
              PROGRAM_NAME, job->sourceName);
    return 0;
  }
  int result = 0;
  if (OpenJobOutput(job)) result = BuildOutput(job);
  DestroyJobStores(job);
  return result;
}

// The way from where wox started to the job's directory, before a relative
// page name, so that two index.htm of a site are told apart ("" for an
// absolute name, or when the way cannot be found).
static const char* PagePrefix(ProgramRun* run, const char* name) {
  if (name[0] == '/' || name[0] == '\\') return "";
  if (!run->pagePrefixKnown &&
      !GetDepfilePrefix(run->context.startDirectory, run->pagePrefix, sizeof run->pagePrefix)) {
    run->pagePrefix[0] = '\0';
  }
  run->pagePrefixKnown = true;
  return run->pagePrefix;
}

// The job behind its checks; the record notes what it reads.
static int RunFileJob(ProgramRun* run, const char* sourceName, const char* outputName,
                      const PageSettings& settings) {
  FileJob job;
  job.run = run;
  job.sourceName = sourceName;
  job.outputName = outputName;
  job.safe = IsSafeRun(&run->context);
  job.precious = false;
  ClearPageRefusals(&run->context);
  if (run->context.siteRoot[0] != '\0') {
    FindSiteDefaultFile(run, sourceName, job.projectDefault, sizeof job.projectDefault);
  } else {
    CopyStringCut(job.projectDefault, FileExists(PROJECT_DEFAULT_FILE) ? PROJECT_DEFAULT_FILE : "",
                  sizeof job.projectDefault);
  }
  if (!IsStandardStreamName(outputName) && !AdmitOutputName(&run->context, outputName)) {
    return ReportOutsideTree(&run->context, "output file", outputName, outputName);
  }
  if (!AdmitJobDepfile(&job) || IsOutputAnInput(&job)) return 0;
  int upToDate = CheckJobDependencies(&job);
  if (upToDate < 0) return 0;
  if (upToDate == 1) {
    char shown[2 * DIRECTORY_SIZE];
    std::snprintf(shown, sizeof shown, "%s%s", PagePrefix(run, outputName), outputName);
    HostPrintProgress("%s: File \"%s\" is completely up to date.\n", PROGRAM_NAME, shown);
    return 1;
  }
  int result = BuildJob(&job);
  run->record.result = result ? PageResult::BUILT : PageResult::FAILED;
  run->record.precious = job.precious;
  // The checks before the build change no setting: what the page started
  // from is what safe mode puts back.
  if (job.safe) RestoreSettings(&run->context, &settings);
  return result;
}

// A failed page leaves the last good one in place; only a build log that
// says it failed keeps the next run from taking it as up to date. When the
// log cannot say so, the old page goes, as it would with no log at all. A
// page built was logged as it was placed, or its old entry forgotten.
static void LogPageBuild(ProgramRun* run, const char* sourceName, const char* outputName) {
  PageRecord* record = &run->record;
  if (record->result == PageResult::BUILT && record->logged) return;
  int logged = AppendPageEntry(run, sourceName, outputName);
  // A page built whose entry cannot be had: the old one must not stand.
  if (!logged && record->result == PageResult::BUILT) ForgetBuildEntry(&run->log, outputName);
  if (!logged && record->result == PageResult::FAILED && !record->precious) {
    HostRemove(outputName);
  }
}

int ProcessSourceFile(ProgramRun* run, const char* sourceName, const char* outputName) {
  // A build the watch started builds only the pages a change reached; the
  // others leave an empty record, which nothing logs.
  if (!IsWatchedPage(run, outputName)) {
    ClearPageRecord(&run->record);
    return 1;
  }
  PageSettings settings;
  CaptureSettings(&run->context, &settings);
  bool streams = IsStandardStreamName(sourceName) || IsStandardStreamName(outputName);
  if (!streams && !HostJournalActive()) PrepareBuildLog(&run->log);
  PageRecord* record = &run->record;
  StartPageRecord(record, HashOutputSettings(settings), HostJournalActive());
  AddRecordEntries(record, run->defaultRecord.entries, run->defaultRecord.used);
  if (run->defaultRecord.incomplete) record->incomplete = true;
  int result = RunFileJob(run, sourceName, outputName, settings);
  StopPageRecord(record);
  // Ahead of its turn the entry goes with the page's result, to be logged
  // in its turn.
  if (record->result != PageResult::NOT_BUILT && !streams && !HostJournalActive()) {
    LogPageBuild(run, sourceName, outputName);
  }
  return result;
}
