// USE. A block is replayed by a nested pass over its file that writes into
// the current output; with parameters the pass sees them, and defines what
// its body sets, in a local context that ends with the replay.
#include "tags/usetag.h"

#include <cstdio>

#include "markup/html.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

constexpr size_t DISPLAY_NAME_SIZE = 320;

int FillLocalContext(VarStore* context, const Markup* markup, unsigned first) {
  if (!InitializeVariableStore(context)) return 0;
  for (unsigned i = first; i < markup->attributeCount; ++i) {
    const MarkupAttribute* attribute = &markup->attributes[i];
    if (!StoreVariable(context, attribute->name, attribute->value, VAR_TYPE_SET_MACRO,
                       attribute->quoted ? 1 : 0, nullptr, nullptr)) {
      DestroyVariableStore(context);
      return -1;
    }
  }
  return 1;
}

static MarkupResult ReplayBlock(Task* task, const char* name, const char* filename,
                                VarStore* store) {
  char displayName[DISPLAY_NAME_SIZE];
  std::snprintf(displayName, sizeof displayName, "Block macro \"%s\"", name);
  TextFile body;
  if (!OpenFile(displayName, filename, "r", &body)) {
    PrintMessage(MSG_ERROR, task->infile,
                 "unable to open temporary file \"%s\" for block macro \"%s\"", filename, name);
    return MARKUP_ERROR;
  }
  PrintMessage(MSG_INFO, task->infile, "dereferencing block macro \"%s\"", name);
  Task child = {&body, task->outfile, store, task->sourceFilename};
  std::snprintf(displayName, sizeof displayName, "block macro \"%s\"", name);
  int result = ProcessNestedTask(task, &child, displayName);
  CloseFile(&body);
  return result ? DISCARD_MARKUP : MARKUP_ERROR;
}

static MarkupResult UseMacro(Task* task, Markup* markup, const char* name, char** text) {
  if (!VariableExists(task->varStore, name)) {
    PrintMessage(MSG_ERROR, task->infile, "macro %s has not been declared", name);
    return MARKUP_ERROR;
  }
  int type = GetVariableType(task->varStore, name);
  if (type == VAR_TYPE_INTERNAL) {
    PrintMessage(MSG_ERROR, task->infile,
                 "reserved variable name \"%s\" used ... please use different name in WOX file",
                 name);
    return MARKUP_ERROR;
  }
  if (type == VAR_TYPE_DEF_MACRO) {
    PrintMessage(MSG_ERROR, task->infile, "illegal to dereference a DEF macro with USE");
    return MARKUP_ERROR;
  }
  if (type == VAR_TYPE_SET_MACRO) {
    if (markup->attributeCount > 1) {
      PrintMessage(MSG_ERROR, task->infile, "macro parameters can only be used for BLOCK macros");
      return MARKUP_ERROR;
    }
    *text = DuplicateString(GetVariableValue(task->varStore, name));
    if (*text == nullptr) {
      PrintMessage(MSG_ERROR, task->infile, "unable to allocate memory for macro expansion");
      return MARKUP_ERROR;
    }
    PrintMessage(MSG_INFO, task->infile, "macro \"%s\" dereferenced", name);
    return MARKUP_REPLACED;
  }
  // The block's file name is copied: the body may replace or remove its own
  // macro while it is replayed; the open file stays readable to its end.
  char filename[VARIABLE_VALUE_SIZE];
  StringCopy(filename, GetVariableValue(task->varStore, name), sizeof filename);
  if (markup->attributeCount <= 1) return ReplayBlock(task, name, filename, task->varStore);
  VarStore context;
  int filled = FillLocalContext(&context, markup, 1);
  if (filled <= 0) {
    PrintMessage(MSG_ERROR, task->infile,
                 filled == 0 ? "unable to initialize local context for macro"
                             : "unable to add variable to block's local context");
    return MARKUP_ERROR;
  }
  PushVariableStoreContext(task->varStore, &context);
  MarkupResult result = ReplayBlock(task, name, filename, &context);
  PopVariableStoreContext(&context);
  DestroyVariableStore(&context);
  return result;
}

MarkupResult HandleUseTag(Task* task, Markup* markup, char** text) {
  if (markup->attributeCount == 0) {
    PrintMessage(MSG_ERROR, task->infile, "macro declaration not complete");
    return MARKUP_ERROR;
  }
  if (markup->attributes[0].value != nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "improper USE syntax");
    return MARKUP_ERROR;
  }
  char* name = DuplicateString(markup->attributes[0].name);
  if (name == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "unable to expand macro (out of memory?)");
    return MARKUP_ERROR;
  }
  MarkupResult result = UseMacro(task, markup, name, text);
  FreeMemory(name, "wox");
  return result;
}
