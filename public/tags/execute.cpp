// FILE EXECUTE. The result file is the command's standard output caught in
// a temporary file (REDIRECT) or a file the command writes (OUTPUT); it is
// processed as source and deleted after use. The temporary file is handed to
// the command as its standard output and read back through its descriptor:
// no name of it is ever resolved by the shell or by wox, and the output of
// every part of the command line is caught. The command line shown keeps
// the " > name" form that says where the output goes.
#include "tags/execute.h"

#include <cstring>

#include "markup/html.h"
#include "markup/inputs.h"
#include "markup/tempname.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "platform/interrupt.h"
#include "platform/shell.h"
#include "support/msg.h"
#include "support/strings.h"
#include "tags/taskloop.h"

// Builds the command line with " > " and the quoted temporary name; 0 when
// the whole does not fit (nothing is then run).
static int AppendRedirection(char* commandLine, const char* resultName) {
  char quoted[COMMAND_LINE_SIZE];
  if (!HostShellQuotePath(resultName, quoted, sizeof quoted)) return 0;
  size_t length = std::strlen(commandLine);
  if (length + 3 + std::strlen(quoted) >= COMMAND_LINE_SIZE) return 0;
  std::memcpy(commandLine + length, " > ", 3);
  StringCopy(commandLine + length + 3, quoted, COMMAND_LINE_SIZE - length - 3);
  return 1;
}

// The result file of a command: a temporary file of wox's own (REDIRECT,
// with its descriptor) or the file named by OUTPUT (descriptor -1).
struct ResultFile {
  char name[TEMP_NAME_SIZE];
  int descriptor;
};

static void RemoveResult(const Task* task, const ResultFile* result) {
  if (result->descriptor >= 0) {
    HostRemoveTemp(result->name, result->descriptor);
  } else if (!task->run->sandboxed || IsPathBelowCurrentDirectory(result->name)) {
    HostRemove(result->name);
  }
}

static MarkupResult ReportTooLong(Task* task, const ResultFile* result) {
  PrintMessage(task, MSG_ERROR, task->infile,
               "command line of FILE EXECUTE too long (at most %zu characters with its "
               "redirection), not run",
               COMMAND_LINE_SIZE - 1);
  if (result->descriptor >= 0) RemoveResult(task, result);
  return MARKUP_ERROR;
}

static int OpenResult(const ResultFile* result, TextFile* file) {
  if (result->descriptor >= 0) {
    return OpenTempFile(result->name, result->name, result->descriptor, "r", file);
  }
  return OpenFile(result->name, result->name, "r", file);
}

static MarkupResult ProcessResult(Task* task, const ResultFile* result) {
  TextFile file;
  if (!OpenResult(result, &file)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to open execute result file");
    // A temporary file of our own is never left behind.
    if (result->descriptor >= 0) RemoveResult(task, result);
    return MARKUP_ERROR;
  }
  file.flags |= TEXTFILE_FLAG_UNPLACED;  // removed once read
  Task child = ChildTask(task, &file, task->varStore);
  int passed = ProcessNestedTask(task, &child, "command output");
  CloseFile(&file);
  RemoveResult(task, result);
  return passed ? DISCARD_MARKUP : MARKUP_ERROR;
}

MarkupResult HandleFileExecute(Task* task, Markup* markup) {
  // Nothing is run, read or deleted for a page in safe mode; the page's
  // next tags are still checked.
  if (IsSafeRun(task->run)) {
    PrintMessage(task, MSG_ERROR, task->infile, "FILE EXECUTE is refused in safe mode");
    CountPageRefusal(task);
    return DISCARD_MARKUP;
  }
  const char* commandText = MarkupAttributeValue(markup, "EXECUTE");
  if (commandText == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "FILE EXECUTE must specify a command-line");
    return MARKUP_ERROR;
  }
  const char* output = MarkupAttributeValue(markup, "OUTPUT");
  bool redirect = IsAttributeInMarkup(markup, "REDIRECT");
  if (output == nullptr && !redirect) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "Either REDIRECT or OUTPUT must be specified for FILE EXECUTE");
    return MARKUP_ERROR;
  }
  if (output != nullptr && redirect) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "REDIRECT and OUTPUT cannot both be specified for FILE EXECUTE");
    return MARKUP_ERROR;
  }
  char command[COMMAND_LINE_SIZE];
  char commandLine[COMMAND_LINE_SIZE];
  ResultFile result;
  result.descriptor = -1;
  if (std::strlen(commandText) >= COMMAND_LINE_SIZE) return ReportTooLong(task, &result);
  StringCopy(command, commandText, sizeof command);
  StringCopy(commandLine, commandText, sizeof commandLine);
  if (redirect) {
    result.descriptor = CreateTempFilename(task->run, result.name, sizeof result.name);
    if (result.descriptor < 0) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "unable to create a temporary file for redirection");
      return MARKUP_ERROR;
    }
    if (!AppendRedirection(commandLine, result.name)) return ReportTooLong(task, &result);
  } else {
    StringCopy(result.name, output, sizeof result.name);
  }
  PrintMessage(task, MSG_INFO, task->infile, "Executing command \"%s\" ...", commandLine);
  int status = task->run->sandboxed ? -1 : HostRunCommand(command, result.descriptor);
  if (HostInterrupted()) {
    // The command was stopped; the run ends as an interrupted one.
    if (result.descriptor >= 0) RemoveResult(task, &result);
    return MARKUP_ERROR;
  }
  if (status != 0 && !IsAttributeInMarkup(markup, "NOERROR")) {
    PrintMessage(task, MSG_ERROR, task->infile, "Command \"%s\" exited with an error code of %u",
                 commandLine, static_cast<unsigned>(static_cast<uint16_t>(status)));
    RemoveResult(task, &result);
    return MARKUP_ERROR;
  }
  return ProcessResult(task, &result);
}
