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

// SAFE=DIR where no tree is named (a response file, or an empty DIR): the
// owner asked for safe mode, which is turned on; its tree stays as it is.
static int TurnSafeModeOnInTree(Task* task, const char* word) {
  char shownWord[SHOWN_NAME_SIZE];
  char shownTree[SHOWN_NAME_SIZE];
  ShowNameInMessage(word, shownWord);
  ShowNameInMessage(task->run->treeRoot, shownTree);
  PrintMessage(task, MSG_ERROR, task->infile,
               "\"%s\" names no tree here (only -SAFE=DIR on the command line does, or OPT "
               "SAFE=DIR in the WOXDEF default file): safe mode is on in the tree \"%s\"",
               shownWord, shownTree);
  return ParseOptionWord(&task->run->options, "SAFE", ApplyOptionChange, task);
}

int ApplyOptionChange(const char* name, const char* value, void* userData) {
  Task* task = static_cast<Task*>(userData);
  const TextFile* input = task->infile;
  bool inPass = input != nullptr;
  if (name == nullptr && NamesEqualN(value, "SAFE=", 5)) return TurnSafeModeOnInTree(task, value);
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
    if (on) SetMessageThreshold(&task->run->messages, 1);
  } else if (NamesEqual(name, "MSGFORMAT")) {
    SetMessageForm(&task->run->messages, NamesEqual(value, "GNU") ? MSG_FORM_GNU : MSG_FORM_WOX);
  } else if (NamesEqual(name, "EOL")) {
    // The page's own output, whichever pass or body the tag is met in.
    TextFile* page = task->outermost != nullptr ? task->outermost->outfile : task->outfile;
    if (inPass && page != nullptr) SetLineEnds(page, NamesEqual(value, "CRLF"));
    if (inPass) PrintMessage(task, MSG_INFO, input, "output line ends set to \"%s\"", value);
  } else if (NamesEqual(name, "DELIM")) {
    SetMarkupDelimiters(&task->run->syntax, value);
    if (inPass) PrintMessage(task, MSG_INFO, input, "markup delimiter set to \"%s\"", value);
  } else {
    if (inPass && NamesEqual(name, "CONDENSE")) {
      if (on)
        SuppressLinefeeds(task->outfile);
      else
        AllowLinefeeds(task->outfile);
    }
    for (const OptionReport& report : OPTION_REPORTS) {
      if (inPass && NamesEqual(name, report.name)) {
        PrintMessage(task, MSG_INFO, input, "%s", on ? report.whenOn : report.whenOff);
      }
    }
  }
  return 1;
}

// The option's name, its leading '-' and '/' passed over.
static const char* OptionNameOf(const MarkupAttribute* attribute) {
  const char* name = attribute->name;
  while (name != nullptr && (*name == '-' || *name == '/')) ++name;
  return name;
}

// SAFE=DIR: safe mode on, in the tree named (which HandleOptTag takes).
static bool NamesSafeTree(const MarkupAttribute* attribute) {
  const char* name = OptionNameOf(attribute);
  return attribute->value != nullptr && name != nullptr && NamesEqual(name, "SAFE");
}

int ParseMarkupOptions(OptionSet* options, const Markup* markup, OptionCallback callback,
                       void* userData) {
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    const MarkupAttribute* attribute = &markup->attributes[i];
    char word[OPTION_WORD_SIZE];
    StringCopy(word, attribute->name != nullptr ? attribute->name : "", OPTION_WORD_SIZE);
    if (attribute->value != nullptr && !NamesSafeTree(attribute)) {
      size_t length = std::strlen(word);
      if (length < OPTION_WORD_SIZE - 1) {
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
    const char* name = OptionNameOf(&markup->attributes[i]);
    if (name != nullptr && NamesEqual(name, word)) return true;
  }
  return false;
}

// The last tree the OPT tag names (SAFE=DIR), or none.
static const char* NamedSafeTree(const Markup* markup) {
  const char* tree = nullptr;
  for (unsigned i = 0; i < markup->attributeCount; i++) {
    if (NamesSafeTree(&markup->attributes[i])) tree = markup->attributes[i].value;
  }
  return tree;
}

// After a page's refusal, reported: in safe mode it is counted and the
// page's next tags are checked; outside it the tag's error ends the pass.
static MarkupResult RefusedInPage(Task* task) {
  if (!IsSafeRun(task->run)) return MARKUP_ERROR;
  CountPageRefusal(task);
  return DISCARD_MARKUP;
}

MarkupResult HandleOptTag(Task* task, Markup* markup, char** /*text*/) {
  if (IsSafeRun(task->run) && HoldsWord(markup, "NOSAFE")) {
    PrintMessage(task, MSG_ERROR, task->infile, "safe mode cannot be turned off by a page");
    return RefusedInPage(task);
  }
  // The tree is the site owner's to name: the WOXDEF default file's pass
  // is the one outside a file job.
  if (const char* tree = NamedSafeTree(markup)) {
    if (task->altTextStore != nullptr) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "safe mode's tree is named by the site's owner (-SAFE=DIR, or OPT SAFE=DIR in "
                   "the WOXDEF default file), not by a page");
      return RefusedInPage(task);
    }
    if (!NameSafeTree(task->run, tree)) return MARKUP_ERROR;
  }
  if (IsStrictRun(task->run) && HoldsWord(markup, "NOSTRICT")) {
    PrintMessage(task, MSG_ERROR, task->infile, "strict mode cannot be turned off by a page");
    return MARKUP_ERROR;
  }
  if (ParseMarkupOptions(&task->run->options, markup, ApplyOptionChange, task)) {
    return DISCARD_MARKUP;
  }
  PrintMessage(task, MSG_ERROR, task->infile, "error parsing markup options (out of memory?)");
  return MARKUP_ERROR;
}
