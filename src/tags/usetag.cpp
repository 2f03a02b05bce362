// USE. A block is replayed by a nested pass over its file that writes into
// the current output; with parameters the pass sees them, and defines what
// its body sets, in a local context that ends with the replay.
#include "tags/usetag.h"

#include <cstring>

#include "markup/html.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "tags/macrodecl.h"
#include "tags/replay.h"
#include "vars/varstore.h"

static constexpr ReplayForm BLOCK_REPLAY = {
    "block macro",
    "Block macro \"%s\"",
    "unable to open temporary file \"%s\" for block macro \"%s\"",
    "dereferencing block macro \"%s\"",
    "block macro \"%s\"",
};

static MarkupResult UseMacro(Task* task, Markup* markup, const char* name) {
  const Variable* macro = LookUpVariable(task->varStore, name);
  if (macro == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "macro %s has not been declared", name);
    return MARKUP_ERROR;
  }
  int type = macro->type;
  if (type == VAR_TYPE_INTERNAL) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "reserved variable name \"%s\" used ... please use different name in WOX file",
                 name);
    return MARKUP_ERROR;
  }
  if (type == VAR_TYPE_DEF_MACRO) {
    PrintMessage(task, MSG_ERROR, task->infile, "illegal to dereference a DEF macro with USE");
    return MARKUP_ERROR;
  }
  if (type == VAR_TYPE_SET_MACRO) {
    if (markup->attributeCount > 1) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "macro parameters can only be used for BLOCK macros");
      return MARKUP_ERROR;
    }
    // Written where the markup was, as a replacement text would be, but
    // from the macro itself rather than from a copy.
    PutFileText(task->outfile, macro->value, std::strlen(macro->value));
    PrintMessage(task, MSG_INFO, task->infile, "macro \"%s\" dereferenced", name);
    return DISCARD_MARKUP;
  }
  // The body's name (the macro's value) is copied and the replay holds the
  // body: it may replace or remove its own macro while it is replayed.
  char bodyName[TEMP_NAME_SIZE];
  CopyStringCut(bodyName, macro->value, sizeof bodyName);
  MacroBody* body = StoredMacroBody(macro->param);
  if (markup->attributeCount <= 1)
    return ReplayMacroBody(task, &BLOCK_REPLAY, name, bodyName, body, task->varStore);
  VarStore context;
  int filled = FillLocalContext(&context, markup, 1);
  if (filled <= 0) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 filled == 0 ? "unable to initialize local context for macro"
                             : "unable to add variable to block's local context");
    return MARKUP_ERROR;
  }
  PushVariableStoreContext(task->varStore, &context);
  MarkupResult result = ReplayMacroBody(task, &BLOCK_REPLAY, name, bodyName, body, &context);
  PopVariableStoreContext(&context);
  DestroyVariableStore(&context);
  return result;
}

MarkupResult HandleUseTag(Task* task, Markup* markup, char** /*text*/) {
  if (markup->attributeCount == 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "macro declaration not complete");
    return MARKUP_ERROR;
  }
  if (markup->attributes[0].value != nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "improper USE syntax");
    return MARKUP_ERROR;
  }
  // The name stays in the record while the block replays: a nested pass
  // parses into a record of its own.
  return UseMacro(task, markup, markup->attributes[0].name);
}
