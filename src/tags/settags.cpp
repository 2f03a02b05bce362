// SET and UNSET. Both act on the task's own store: SET shadows a macro of an
// outer store, and UNSET removes only what this store holds.
#include "tags/settags.h"

#include "markup/html.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/conditional.h"
#include "vars/varstore.h"

MarkupResult HandleSetTag(Task* task, Markup* markup, char** /*text*/) {
  if (markup->attributeCount == 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "incomplete macro declaration");
    return MARKUP_ERROR;
  }
  for (unsigned i = 0; i < markup->attributeCount; ++i) {
    // The name stays in the record: the store keeps its own copy.
    const MarkupAttribute* attribute = &markup->attributes[i];
    const char* name = attribute->name;
    if (!StoreVariable(task->varStore, name, attribute->value, VAR_TYPE_SET_MACRO,
                       attribute->quoted ? 1 : 0, nullptr, nullptr)) {
      PrintMessage(task, MSG_ERROR, task->infile, "unable to store macro \"%s\" (out of memory?)",
                   name);
      return MARKUP_ERROR;
    }
    DeclareMacroName(task, name);
    if (attribute->value != nullptr) {
      PrintMessage(task, MSG_INFO, task->infile, "macro \"%s\" assigned value \"%s\"", name,
                   attribute->value);
    } else {
      PrintMessage(task, MSG_INFO, task->infile, "macro \"%s\" created with null value", name);
    }
  }
  return DISCARD_MARKUP;
}

// A name that is visible but not removable here is left alone with a
// warning, so that no removal is reported that did not happen.
static void RemoveMacro(Task* task, const char* name) {
  int type = GetVariableType(task->varStore, name);
  if (type != VAR_TYPE_SET_MACRO && type != VAR_TYPE_BLOCK_MACRO) {
    PrintMessage(task, MSG_WARNING, task->infile,
                 "variable \"%s\" is not a SET or BLOCK macro and was not removed", name);
  } else if (!RemoveVariable(task->varStore, name)) {
    PrintMessage(task, MSG_WARNING, task->infile,
                 "variable \"%s\" is defined in an outer scope and was not removed", name);
  } else {
    PrintMessage(task, MSG_INFO, task->infile, "variable \"%s\" removed", name);
  }
}

MarkupResult HandleUnsetTag(Task* task, Markup* markup, char** /*text*/) {
  if (markup->attributeCount == 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "UNSET tag improperly specified");
    return MARKUP_ERROR;
  }
  for (unsigned i = 0; i < markup->attributeCount; ++i) {
    const char* name = markup->attributes[i].name;
    if (!VariableExists(task->varStore, name)) {
      PrintMessage(task, MSG_ERROR, task->infile, "bad macro name \"%s\"", name);
      return MARKUP_ERROR;
    }
    RemoveMacro(task, name);
  }
  return DISCARD_MARKUP;
}
