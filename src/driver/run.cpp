// The program run. Options on the command line take effect at once, in
// order, before any file is read; the default file runs next into a null
// output, then one pair of files or a response file.
#include "driver/run.h"

#include <cstring>

#include "driver/banner.h"
#include "driver/job.h"
#include "driver/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/opttag.h"
#include "vars/varstore.h"

static VarStore globalVariableStore;
static char defaultFilename[FILENAME_SIZE];
static unsigned responseDepth = 0;

// The files the run reads while its jobs run, by their identity (their
// names may be relative to a directory left since): no job may write them.
struct RunInput {
  const char* name;
  HostFileStatus status;
};
static RunInput defaultFileInput;
static RunInput responseInputs[MAX_RESPONSE_DEPTH];

// The host's current directory is longer than the design's 64 characters
// as a rule, so it is saved in a buffer of the host's size.
constexpr size_t DIRECTORY_SIZE = 4096;

VarStore* GetGlobalVariableStore() { return &globalVariableStore; }

// The default file by a name that stays right when a response file's
// directory form changes the current directory: made absolute when the file
// is read, before any such change.
static char defaultFilePath[DIRECTORY_SIZE];

static void RememberDefaultFilePath() {
  char here[DIRECTORY_SIZE];
  bool absolute = defaultFilename[0] == '/' || defaultFilename[0] == '\\';
  if (absolute || !HostGetCurrentDirectory(here, sizeof here) ||
      std::strlen(here) + 1 + std::strlen(defaultFilename) >= sizeof defaultFilePath) {
    StringCopy(defaultFilePath, defaultFilename, sizeof defaultFilePath);
    return;
  }
  StringCopy(defaultFilePath, here, sizeof defaultFilePath);
  std::strcat(defaultFilePath, "\\");
  std::strcat(defaultFilePath, defaultFilename);
}

const char* GetDefaultFilenameInUse() { return defaultFilePath; }

int IsRunInput(const HostFileStatus& file, const char** role, const char** name) {
  if (defaultFileInput.name != nullptr && HostIsSameFile(defaultFileInput.status, file)) {
    *role = "default file";
    *name = defaultFileInput.name;
    return 1;
  }
  for (unsigned i = 0; i < responseDepth; ++i) {
    if (responseInputs[i].name != nullptr && HostIsSameFile(responseInputs[i].status, file)) {
      *role = "response file";
      *name = responseInputs[i].name;
      return 1;
    }
  }
  return 0;
}

int GetDefaultFilename(char* buffer, size_t size) {
  const char* value = HostGetEnv(DEFAULT_FILE_VARIABLE);
  if (value == nullptr || !FileExists(value)) return 0;
  StringCopy(buffer, value, size);
  return 1;
}

int ProcessDefaultFile() {
  if (!GetDefaultFilename(defaultFilename, sizeof defaultFilename)) {
    defaultFilename[0] = '\0';
    defaultFilePath[0] = '\0';
    return 1;
  }
  RememberDefaultFilePath();
  TextFile input;
  if (!OpenFile(defaultFilename, defaultFilename, "r", &input)) {
    HostPrint("%s: unable to open default file \"%s\"\n", PROGRAM_NAME, defaultFilename);
    return 0;
  }
  if (HostFileStatusOf(defaultFilename, &defaultFileInput.status)) {
    defaultFileInput.name = defaultFilename;
  }
  TextFile output;
  CreateNullWriteFile(&output);
  Task task = {&input, &output, &globalVariableStore, defaultFilename};
  HostPrint("%s: Processing default file \"%s\" ... \n", PROGRAM_NAME, defaultFilename);
  int result = ProcessTask(&task);
  CloseFile(&input);
  CloseFile(&output);
  return result;
}

void ReadResponseWords(TextFile* file, char* line, const char** first, const char** second) {
  *first = nullptr;
  *second = nullptr;
  StringTokenizer tokenizer;
  for (char* word = StringFirstToken(&tokenizer, line, " \t"); word != nullptr;
       word = StringNextToken(&tokenizer)) {
    if (word[0] == '\0') continue;
    if (word[0] == ';') break;
    if (word[0] == '-' || word[0] == '/') {
      ParseOptionText(word, ApplyOptionChange, nullptr);
    } else if (*first == nullptr) {
      *first = word;
    } else if (*second == nullptr) {
      *second = word;
    } else {
      PrintMessage(MSG_WARNING, file, "extra option \"%s\" specified in response file, ignoring",
                   word);
    }
  }
}

// One response-file line; a line without names leaves the result at 1.
static int ProcessResponseLine(TextFile* file, char* line) {
  const char* first;
  const char* second;
  ReadResponseWords(file, line, &first, &second);
  if (first == nullptr) return 1;
  if (second != nullptr) return ProcessSourceFile(first, second);
  return ProcessResponseFile(first);
}

static int ReadResponseLines(TextFile* file) {
  char line[RESPONSE_LINE_SIZE];
  int result = 1;
  while (result == 1 && GetFileLine(file, line, sizeof line)) {
    result = ProcessResponseLine(file, line);
  }
  return result;
}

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
  filename[length - 1] = '\\';
  StringCopy(filename + length, DEFAULT_RESPONSE_FILE, FILENAME_SIZE - length);
  return 1;
}

static int ProcessResponseFileAt(const char* name) {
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
  if (!OpenFile(filename, filename, "r", &file)) {
    HostPrint("%s: unable to open \"%s\" as a response file\n", PROGRAM_NAME, name);
    return 0;
  }
  HostPrint("%s: Processing response file \"%s\" ...\n", PROGRAM_NAME, file.name);
  RunInput* input = &responseInputs[responseDepth - 1];
  input->name = HostFileStatusOf(filename, &input->status) ? file.name : nullptr;
  char savedDirectory[DIRECTORY_SIZE];
  if (directoryForm) {
    if (!HostGetCurrentDirectory(savedDirectory, sizeof savedDirectory) ||
        !HostChangeDirectory(directory)) {
      HostPrint("%s: unable to change to directory \"%s\"\n", PROGRAM_NAME, directory);
      CloseFile(&file);
      return 0;
    }
  }
  int result = ReadResponseLines(&file);
  input->name = nullptr;
  CloseFile(&file);
  if (directoryForm && !HostChangeDirectory(savedDirectory)) {
    HostPrint("%s: unable to change back to directory \"%s\"\n", PROGRAM_NAME, savedDirectory);
    result = 0;
  }
  return result;
}

int ProcessResponseFile(const char* name) {
  if (responseDepth >= MAX_RESPONSE_DEPTH) {
    HostPrint("%s: response file \"%s\" nested more than %u deep (does it name itself?)\n",
              PROGRAM_NAME, name, MAX_RESPONSE_DEPTH);
    return 0;
  }
  ++responseDepth;
  int result = ProcessResponseFileAt(name);
  --responseDepth;
  return result;
}

// Reads the arguments; returns -1 to go on, or the exit code to end with.
static int ReadArguments(int argc, char** argv, const char** responseFile, const char** first,
                         const char** second) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (argument[0] == '-' || argument[0] == '/') {
      ParseOptionText(argument, ApplyOptionChange, nullptr);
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

static int RunWithOptions(int argc, char** argv) {
  const char* responseFile = nullptr;
  const char* first = nullptr;
  const char* second = nullptr;
  int code = ReadArguments(argc, argv, &responseFile, &first, &second);
  if (code >= 0) return code;
  if (IsOptionEnabled("USAGE") || (responseFile == nullptr && second == nullptr)) {
    PrintUsage();
    return 1;
  }
  if (!InitializeVariableStore(&globalVariableStore)) {
    HostPrint("%s: unable to initialize global variable store (out of memory?)\n", PROGRAM_NAME);
    return 1;
  }
  ProcessDefaultFile();
  int result = responseFile != nullptr ? ProcessResponseFile(responseFile)
                                       : ProcessSourceFile(first, second);
  DestroyVariableStore(&globalVariableStore);
  return result == 1 ? 0 : 1;
}

int RunProgram(int argc, char** argv) {
  HostCatchInterrupts();
  PrintBanner();
  if (argc < 2) {
    PrintUsage();
    return 1;
  }
  InitializeMemoryPool();
  HostAtExit(ReleaseMemoryPool);
  if (!InitializeOptions(ApplyOptionChange, nullptr)) {
    HostPrint("%s: fatal error, unable to initialize internal options\n", PROGRAM_NAME);
    return 1;
  }
  int code = RunWithOptions(argc, argv);
  DestroyOptions();
  if (HostInterrupted()) {
    HostPrint("%s: interrupted\n", PROGRAM_NAME);
    return 1;
  }
  return code;
}
