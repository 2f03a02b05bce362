// Metatags and UNDEF. A metatag declared with OPTION gets a local context
// for every use, so that what its body defines ends with the replay.
#include "tags/metatag.h"

#include <cstring>

#include "markup/html.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/macrodecl.h"
#include "tags/replay.h"
#include "vars/varstore.h"

// Whether the name is one of the OPTION text's parameter names: the words
// between its single spaces (two spaces make an empty word between them),
// the first MAX_METATAG_PARAMETERS of them, compared where they stand.
static int IsParameterName(const char* option, const char* name) {
  const char* word = option;
  for (unsigned taken = 0; taken < MAX_METATAG_PARAMETERS; ++taken) {
    const char* end = std::strchr(word, ' ');
    size_t length = end != nullptr ? static_cast<size_t>(end - word) : std::strlen(word);
    if (NamesEqualN(word, name, length) && name[length] == '\0') return 1;
    if (end == nullptr) return 0;
    word = end + 1;
  }
  return 0;
}

// Checks the markup's attributes against the OPTION list and stores them
// in the local context.
static int FillParameters(Task* task, Markup* markup, VarStore* context, const char* option) {
  for (unsigned i = 0;; ++i) {
    const MarkupAttribute* attribute = GetMarkupAttribute(markup, i);
    if (attribute == nullptr) return 1;
    if (!IsParameterName(option, attribute->name)) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "DEF macro \"%s\" does not accept a parameter named \"%s\"", markup->tag,
                   attribute->name);
      return 0;
    }
    if (!StoreVariable(context, attribute->name, attribute->value, VAR_TYPE_SET_MACRO,
                       attribute->quoted ? 1 : 0, nullptr, nullptr)) {
      PrintMessage(task, MSG_ERROR, task->infile, "Unable to store local macro for metatag");
      return 0;
    }
  }
}

static constexpr ReplayForm METATAG_REPLAY = {
    "metatag",
    "Metatag \"%s\"",
    "unable to open temporary file \"%s\" for DEF macro \"%s\"",
    "dereferencing metatag macro \"%s\"",
    "metatag \"%s\"",
};

// Replays the metatag the markup names. Kept out of ProcessMetatag, which
// every markup passes through, so that the many that name none do not set
// up this one's frame.
[[gnu::noinline]] static MarkupResult ReplayMetatag(Task* task, Markup* markup,
                                                    const Variable* macro) {
  const char* tag = markup->tag;
  // Copies, because the body may replace or remove its own metatag.
  char bodyName[TEMP_NAME_SIZE];
  CopyStringCut(bodyName, macro->value, sizeof bodyName);
  MacroBody* body = StoredMacroBody(macro->param);
  const char* option = StoredMacroOption(macro->param);
  if (option == nullptr) {
    if (markup->attributeCount > 0) {
      PrintMessage(task, MSG_ERROR, task->infile, "DEF macro \"%s\" does not specify any options",
                   tag);
      return MARKUP_ERROR;
    }
    return ReplayMacroBody(task, &METATAG_REPLAY, tag, bodyName, body, task->varStore);
  }
  VarStore context;
  if (!InitializeVariableStore(&context)) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "unable to initialize local context for metatag \"%s\"", tag);
    return MARKUP_ERROR;
  }
  if (!FillParameters(task, markup, &context, option)) {
    DestroyVariableStore(&context);
    return MARKUP_ERROR;
  }
  PushVariableStoreContext(task->varStore, &context);
  MarkupResult result = ReplayMacroBody(task, &METATAG_REPLAY, tag, bodyName, body, &context);
  PopVariableStoreContext(&context);
  DestroyVariableStore(&context);
  return result;
}

MarkupResult ProcessMetatag(Task* task, Markup* markup) {
  const char* tag = markup->tag;
  // Most tags are plain HTML: their bit tells that no DEF has their name,
  // and a run without a DEF has no bit to look up.
  uint64_t names = task->run->metatagNames;
  if (tag == nullptr || names == 0 || (names & MetatagNameBit(tag)) == 0) {
    return static_cast<MarkupResult>(0);
  }
  const Variable* macro = LookUpVariable(task->varStore, tag);
  if (macro == nullptr || macro->type != VAR_TYPE_DEF_MACRO) return static_cast<MarkupResult>(0);
  return ReplayMetatag(task, markup, macro);
}

MarkupResult HandleUndefTag(Task* task, Markup* markup, char** /*text*/) {
  if (markup->attributeCount == 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "UNDEF requires at least one name");
    return MARKUP_ERROR;
  }
  for (unsigned i = 0; i < markup->attributeCount; ++i) {
    const char* name = markup->attributes[i].name;
    if (!VariableExists(task->varStore, name)) {
      PrintMessage(task, MSG_ERROR, task->infile, "No metatag \"%s\" to undefine", name);
      return MARKUP_ERROR;
    }
    // Only a metatag of the task's own store is removed; anything else is
    // left alone with a warning rather than reported as removed.
    if (GetVariableType(task->varStore, name) != VAR_TYPE_DEF_MACRO) {
      PrintMessage(task, MSG_WARNING, task->infile, "\"%s\" is not a metatag and was not removed",
                   name);
    } else if (!RemoveVariable(task->varStore, name)) {
      PrintMessage(task, MSG_WARNING, task->infile,
                   "metatag \"%s\" is defined in an outer scope and was not removed", name);
    } else {
      PrintMessage(task, MSG_INFO, task->infile, "metatag \"%s\" removed", name);
    }
  }
  return DISCARD_MARKUP;
}
