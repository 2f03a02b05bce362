// OPT and ApplyOptionChange. Effects are made when a value is set and are
// not undone when a file's options are dropped.
#include "tags/opttag.h"

#include <cstring>

#include "markup/html.h"
#include "markup/inputs.h"
#include "markup/reader.h"
#include "markup/strict.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/console.h"
#include "support/msg.h"
#include "support/strings.h"

// Turns the attributes of an OPT tag into option words and gives each accepted change its effect
// on the run or the output. HandleOptTag first refuses a page's attempt to leave safe or strict
// mode, then ParseMarkupOptions rebuilds each attribute as one word and passes it to the option
// parser with ApplyOptionChange as the callback. The callback finds its Task through userData;
// message and delimiter settings go to the shared run, line-end and condensing changes to output
// files.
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
    {"STAMP", "closing comment turned ON", "closing comment turned OFF"},
    {"STRICT", "strict mode turned ON", "strict mode turned OFF"},
};

// A null name marks an unknown option, with the word itself in value. The result is 1 on every
// path, so neither an unknown word nor an odd value makes the callback report failure.
int ApplyOptionChange(const char* name, const char* value, void* userData) {
  Task* task = static_cast<Task*>(userData);
  const TextFile* input = task->infile;
  // Without an input file there is no pass: run-wide settings still take effect, but output
  // changes and reports are skipped.
  bool inPass = input != nullptr;
  if (name == nullptr) {
    const char* hint = SuggestOptionWord(value);
    if (hint != nullptr) {
      PrintMessage(task, MSG_WARNING, input, "unknown option \"%s\" specified (did you mean %s?)",
                   value, hint);
    } else {
      PrintMessage(task, MSG_WARNING, input, "unknown option \"%s\" specified", value);
    }
    return 1;
  }
  bool on = NamesEqual(value, "TRUE");
  if (NamesEqual(name, "QUIET")) {
    SetMessageThreshold(&task->run->messages, on ? 1 : 0);
  } else if (NamesEqual(name, "SILENT")) {
    // Silence hides the information messages too.
    HostSetSilent(on);
    // Turning SILENT off leaves the threshold alone, whereas QUIET sets it both ways.
    if (on) SetMessageThreshold(&task->run->messages, 1);
  } else if (NamesEqual(name, "MSGFORMAT")) {
    SetMessageForm(&task->run->messages, NamesEqual(value, "GNU") ? MSG_FORM_GNU : MSG_FORM_WOX);
  } else if (NamesEqual(name, "EOL")) {
    // The page's own output, whichever pass or body the tag is met in.
    TextFile* page = task->outermost != nullptr ? task->outermost->outfile : task->outfile;
    if (inPass && page != nullptr) SetLineEnds(page, NamesEqual(value, "CRLF"));
    if (inPass) PrintMessage(task, MSG_INFO, input, "output line ends set to \"%s\"", value);
  } else if (NamesEqual(name, "DELIM")) {
    // The syntax belongs to the run, so nested passes share the new delimiters, and markups
    // written back later use them too.
    SetMarkupDelimiters(&task->run->syntax, value);
    if (inPass) PrintMessage(task, MSG_INFO, input, "markup delimiter set to \"%s\"", value);
  } else {
    if (inPass && NamesEqual(name, "CONDENSE")) {
      if (on)
        SuppressLinefeeds(task->outfile);
      else
        AllowLinefeeds(task->outfile);
    }
    // An option without a row here changes with no report.
    for (const OptionReport& report : OPTION_REPORTS) {
      if (inPass && NamesEqual(name, report.name)) {
        PrintMessage(task, MSG_INFO, input, "%s", on ? report.whenOn : report.whenOff);
      }
    }
  }
  return 1;
}

// Attributes are handled in order and the first failure stops the loop; changes already made by
// earlier ones stay.
int ParseMarkupOptions(OptionSet* options, const Markup* markup, OptionCallback callback,
                       void* userData) {
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const MarkupAttribute* attribute = &markup->attributes[i];
    char word[OPTION_WORD_SIZE];
    StringCopy(word, attribute->name != nullptr ? attribute->name : "", OPTION_WORD_SIZE);
    if (attribute->value != nullptr) {
      size_t length = std::strlen(word);
      if (length < OPTION_WORD_SIZE - 1) {
        // The '=' replaces the terminator: EOL with value CRLF has length 3, so '=' lands at 3 and
        // the value at 4, giving "EOL=CRLF". A name that fills the buffer leaves no room, and its
        // value is dropped.
        word[length] = '=';
        StringCopy(word + length + 1, attribute->value, OPTION_WORD_SIZE - length - 1);
      }
    }
    if (!ParseOptionWord(options, word, callback, userData)) return 0;
  }
  return 1;
}

// Whether the OPT tag holds the word (NOSAFE, NOSTRICT): a page never may
// turn off the modes that the site's owner turned on for its pages.
static bool HoldsWord(const Markup* markup, const char* word) {
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const char* name = markup->attributes[i].name;
    while (name != nullptr && (*name == '-' || *name == '/')) ++name;
    if (name != nullptr && NamesEqual(name, word)) return true;
  }
  return false;
}

MarkupResult HandleOptTag(Task* task, Markup* markup, char** /*text*/) {
  // Both refusals come before any parsing, so a refused tag applies none of its options, even
  // those written ahead of the refused word.
  if (IsSafeRun(task->run) && HoldsWord(markup, "NOSAFE")) {
    PrintMessage(task, MSG_ERROR, task->infile, "safe mode cannot be turned off by a page");
    return MARKUP_ERROR;
  }
  if (IsStrictRun(task->run) && HoldsWord(markup, "NOSTRICT")) {
    PrintMessage(task, MSG_ERROR, task->infile, "strict mode cannot be turned off by a page");
    return MARKUP_ERROR;
  }
  if (ParseMarkupOptions(&task->run->options, markup, ApplyOptionChange, task)) {
    // A discarded markup is not written to the output.
    return DISCARD_MARKUP;
  }
  PrintMessage(task, MSG_ERROR, task->infile, "error parsing markup options (out of memory?)");
  return MARKUP_ERROR;
}
