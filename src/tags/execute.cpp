// FILE EXECUTE. The result file is the command's standard output caught in
// a temporary file (REDIRECT) or a file the command writes (OUTPUT); it is
// processed as source and deleted after use.
#include "tags/execute.h"

#include <cstring>

#include "markup/html.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "platform/shell.h"
#include "support/msg.h"
#include "support/strings.h"
#include "tags/macrodecl.h"

// Builds the command line with " > " and the quoted temporary name; 0 when
// the whole does not fit (nothing is then run).
static int AppendRedirection(char* commandLine, const char* resultName) {
  char quoted[COMMAND_LINE_SIZE];
  if (!HostShellQuotePath(resultName, quoted, sizeof quoted)) return 0;
  size_t length = std::strlen(commandLine);
  // The 3 counts the " > " characters, and ">=" keeps a byte for the terminator: a total of
  // COMMAND_LINE_SIZE - 1 characters still passes, one more does not.
  if (length + 3 + std::strlen(quoted) >= COMMAND_LINE_SIZE) return 0;
  // This overwrites the command's terminator, so the line is no valid string until the copy below
  // ends it again.
  std::memcpy(commandLine + length, " > ", 3);
  StringCopy(commandLine + length + 3, quoted, COMMAND_LINE_SIZE - length - 3);
  return 1;
}

// Reads resultName only when redirect is true; the caller may pass a buffer not yet filled when it
// is false.
static MarkupResult ReportTooLong(Task* task, char* resultName, bool redirect) {
  PrintMessage(MSG_ERROR, task->infile,
               "command line of FILE EXECUTE too long (at most %zu characters with its "
               "redirection), not run",
               COMMAND_LINE_SIZE - 1);
  if (redirect) HostRemove(resultName);
  return MARKUP_ERROR;
}

static MarkupResult ProcessResult(Task* task, const char* resultName, bool redirect) {
  TextFile result;
  if (!OpenFile(resultName, resultName, "r", &result)) {
    PrintMessage(MSG_ERROR, task->infile, "unable to open execute result file");
    // A temporary file of our own is never left behind.
    if (redirect) HostRemove(resultName);
    return MARKUP_ERROR;
  }
  // The child reads the result but shares the parent's output and variable store, so what the
  // command's output defines goes into the same store. It points at the local TextFile and must
  // not outlive this call.
  Task child = {&result, task->outfile, task->varStore, task->sourceFilename};
  int passed = ProcessNestedTask(task, &child, "command output");
  // Closed before the removal, since some platforms refuse to delete an open file.
  CloseFile(&result);
  // Done whether or not the nested pass succeeded, and for an OUTPUT file as well as a temporary
  // one.
  HostRemove(resultName);
  return passed ? DISCARD_MARKUP : MARKUP_ERROR;
}

MarkupResult HandleFileExecute(Task* task, Markup* markup) {
  const char* command = MarkupAttributeValue(markup, "EXECUTE");
  if (command == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "FILE EXECUTE must specify a command-line");
    return MARKUP_ERROR;
  }
  // An OUTPUT without a value gives null and so counts as absent, while REDIRECT is judged by its
  // presence alone.
  const char* output = MarkupAttributeValue(markup, "OUTPUT");
  bool redirect = IsAttributeInMarkup(markup, "REDIRECT");
  if (output == nullptr && !redirect) {
    PrintMessage(MSG_ERROR, task->infile,
                 "Either REDIRECT or OUTPUT must be specified for FILE EXECUTE");
    return MARKUP_ERROR;
  }
  if (output != nullptr && redirect) {
    PrintMessage(MSG_ERROR, task->infile,
                 "REDIRECT and OUTPUT cannot both be specified for FILE EXECUTE");
    return MARKUP_ERROR;
  }
  char commandLine[COMMAND_LINE_SIZE];
  char resultName[TEMP_NAME_SIZE];
  // Tested before any temporary file is created, hence the false: there is nothing to remove yet.
  if (std::strlen(command) >= COMMAND_LINE_SIZE) return ReportTooLong(task, resultName, false);
  StringCopy(commandLine, command, sizeof commandLine);
  if (redirect) {
    if (!CreateTempFilename(resultName, sizeof resultName)) {
      PrintMessage(MSG_ERROR, task->infile, "unable to create a temporary file for redirection");
      return MARKUP_ERROR;
    }
    if (!AppendRedirection(commandLine, resultName)) return ReportTooLong(task, resultName, true);
  } else {
    StringCopy(resultName, output, sizeof resultName);
  }
  PrintMessage(MSG_INFO, task->infile, "Executing command \"%s\" ...", commandLine);
  int status = HostRunCommand(commandLine);
  // With NOERROR a failing status is passed over, and whatever result file exists is still
  // processed.
  if (status != 0 && !IsAttributeInMarkup(markup, "NOERROR")) {
    // Only the low 16 bits of the status are shown: -1 prints as 65535.
    PrintMessage(MSG_ERROR, task->infile, "Command \"%s\" exited with an error code of %u",
                 commandLine, static_cast<unsigned>(static_cast<uint16_t>(status)));
    HostRemove(resultName);
    return MARKUP_ERROR;
  }
  return ProcessResult(task, resultName, redirect);
}
