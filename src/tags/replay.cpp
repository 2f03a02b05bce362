// Replays of macro bodies and local contexts.
#include "tags/replay.h"

#include <cstring>

#include "markup/html.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "tags/macrodecl.h"
#include "tags/taskloop.h"
#include "vars/varstore.h"

// A display name holds a macro name of up to 255 characters and its words.
constexpr size_t DISPLAY_NAME_SIZE = 320;

// The form's text with the macro's name for its one "%s", cut to the
// buffer as snprintf cuts; every replay names itself twice, so this is kept
// short of a formatted print.
static void NameReplay(const char* format, const char* name, char* text, size_t size) {
  const char* mark = std::strchr(format, '%');
  while (mark != nullptr && mark[1] != 's') mark = std::strchr(mark + 1, '%');
  size_t used = 0;
  auto append = [&](const char* part, size_t length) {
    size_t room = size - 1 - used;
    if (length > room) length = room;
    std::memcpy(text + used, part, length);
    used += length;
  };
  if (mark == nullptr) {
    append(format, std::strlen(format));
  } else {
    append(format, static_cast<size_t>(mark - format));
    append(name, std::strlen(name));
    append(mark + 2, std::strlen(mark + 2));
  }
  text[used] = '\0';
}

// The replay's reference on the body, given back when its memory file
// closes.
static void ReleaseReplayedBody(void* body) { ReleaseMacroBody(static_cast<MacroBody*>(body)); }

MarkupResult ReplayMacroBody(Task* task, const ReplayForm* form, const char* name,
                             const char* bodyName, MacroBody* macroBody, VarStore* store) {
  char text[DISPLAY_NAME_SIZE];
  NameReplay(form->displayName, name, text, sizeof text);
  TextFile body;
  const char* bytes = macroBody != nullptr ? MacroBodyBytes(macroBody) : nullptr;
  size_t length = macroBody != nullptr ? macroBody->length : 0;
  // The replay holds the body: it may replace or remove its own macro. The
  // file borrows its names from the replay and from the body it holds.
  RetainMacroBody(macroBody);
  int opened =
      macroBody != nullptr && macroBody->filename != nullptr
          ? OpenMemoryFileBorrowing(text, macroBody->filename, bytes, length, &body,
                                    ReleaseReplayedBody, macroBody)
          : OpenMemoryFile(text, bodyName, bytes, length, &body, ReleaseReplayedBody, macroBody);
  if (!opened) {
    ReleaseMacroBody(macroBody);
    PrintMessage(task, MSG_ERROR, task->infile, form->openError, bodyName, name);
    return MARKUP_ERROR;
  }
  PrintMessage(task, MSG_INFO, task->infile, form->startInfo, name);
  FileReplay replay = {form->kind, name, {nullptr, nullptr, 0}, 0, task->infile};
  if (macroBody != nullptr) {
    replay.declared = macroBody->declared;
    replay.bodyLine = macroBody->bodyLine;
  }
  body.replay = &replay;
  Task child = ChildTask(task, &body, store);
  char nested[DISPLAY_NAME_SIZE];
  NameReplay(form->nestedName, name, nested, sizeof nested);
  int result = ProcessNestedTask(task, &child, nested);
  CloseFile(&body);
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
