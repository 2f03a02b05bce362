// OPT and ApplyOptionChange. Effects are made when a value is set and are
// not undone when a file's options are dropped.
#include "tags/opttag.h"

#include "markup/reader.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "support/msg.h"
#include "support/strings.h"

struct OptionReport {
  const char* name;
  const char* whenOn;
  const char* whenOff;
};

static constexpr OptionReport OPTION_REPORTS[] = {
    {"IMGXY", "image pre-processing turned ON", "image pre-processing turned OFF"},
    {"DEPEND", "dependency checking turned ON", "dependency checking turned OFF"},
    {"PRECIOUS", "precious output turned ON", "precious output turned OFF"},
    {"CONDENSE", "output will be condensed", "output will not be condensed"},
    {"KEEPTEMP", "DEBUG: keeping temporary files", "DEBUG: not keeping temporary files"},
};

static void SetDelimiters(const char* value) {
  if (NamesEqual(value, "HTML")) {
    MarkupOpenDelimiter = '<';
    MarkupCloseDelimiter = '>';
  } else if (NamesEqual(value, "SQUARE")) {
    MarkupOpenDelimiter = '[';
    MarkupCloseDelimiter = ']';
  } else if (NamesEqual(value, "CURLY")) {
    MarkupOpenDelimiter = '{';
    MarkupCloseDelimiter = '}';
  }
}

int ApplyOptionChange(const char* name, const char* value, void* userData) {
  Task* task = static_cast<Task*>(userData);
  const TextFile* input = task != nullptr ? task->infile : nullptr;
  if (name == nullptr) {
    PrintMessage(MSG_WARNING, input, "unknown option \"%s\" specified", value);
    return 1;
  }
  bool on = NamesEqual(value, "TRUE");
  if (NamesEqual(name, "QUIET")) {
    SetMessageThreshold(on ? 1 : 0);
  } else if (NamesEqual(name, "DELIM")) {
    SetDelimiters(value);
    if (task != nullptr) PrintMessage(MSG_INFO, input, "markup delimiter set to \"%s\"", value);
  } else {
    if (task != nullptr && NamesEqual(name, "CONDENSE")) {
      if (on)
        SuppressLinefeeds(task->outfile);
      else
        AllowLinefeeds(task->outfile);
    }
    for (const OptionReport& report : OPTION_REPORTS) {
      if (task != nullptr && NamesEqual(name, report.name)) {
        PrintMessage(MSG_INFO, input, "%s", on ? report.whenOn : report.whenOff);
      }
    }
  }
  return 1;
}

MarkupResult HandleOptTag(Task* task, Markup* markup, char** /*text*/) {
  if (ParseMarkupOptions(markup, ApplyOptionChange, task)) return DISCARD_MARKUP;
  PrintMessage(MSG_ERROR, task->infile, "error parsing markup options (out of memory?)");
  return MARKUP_ERROR;
}
