// Replays of macro bodies and local contexts.
#include "tags/replay.h"

#include <cstdio>

#include "markup/html.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "tags/macrodecl.h"
#include "tags/taskloop.h"
#include "vars/varstore.h"

// A display name holds a macro name of up to 255 characters and its words.
constexpr size_t DISPLAY_NAME_SIZE = 320;

MarkupResult ReplayMacroBody(Task* task, const ReplayForm* form, const char* name,
                             const char* filename, MacroBody* macroBody, VarStore* store) {
  char text[DISPLAY_NAME_SIZE];
  std::snprintf(text, sizeof text, form->displayName, name);
  TextFile body;
  const char* bytes = macroBody != nullptr ? MacroBodyBytes(macroBody) : nullptr;
  size_t length = macroBody != nullptr ? macroBody->length : 0;
  if (!OpenMemoryFile(text, filename, bytes, length, &body)) {
    PrintMessage(task, MSG_ERROR, task->infile, form->openError, filename, name);
    return MARKUP_ERROR;
  }
  // The replay holds the body: it may replace or remove its own macro.
  RetainMacroBody(macroBody);
  PrintMessage(task, MSG_INFO, task->infile, form->startInfo, name);
  Task child = ChildTask(task, &body, store);
  std::snprintf(text, sizeof text, form->nestedName, name);
  int result = ProcessNestedTask(task, &child, text);
  CloseFile(&body);
  ReleaseMacroBody(macroBody);
  return result ? DISCARD_MARKUP : MARKUP_ERROR;
}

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
