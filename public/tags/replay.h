// Replays of a macro's body: the nested pass over a block's or metatag's
// stored body into the current output, and the local context that holds the
// parameters of one replay (also used by includes).
#pragma once

#include "markup/task.h"

struct MacroBody;

// What a replay is called in its messages; each text has one "%s" for the
// macro's name.
struct ReplayForm {
  const char* kind;         // what the macro is, in the notes of those messages
  const char* displayName;  // the body's name in messages from inside it
  const char* openError;    // "%s" the body's temporary name, then the macro
  const char* startInfo;
  const char* nestedName;  // in the message of a pass nested too deep
};

// Replays the macro's body from memory (none: an empty one); its name (the
// macro's value, of the temporary-file form) is for messages.
MarkupResult ReplayMacroBody(Task* task, const ReplayForm* form, const char* name,
                             const char* bodyName, MacroBody* body, VarStore* store);

// Makes a local context holding the attributes from `first` on as text
// macros: 1, or 0 when the context cannot be made and -1 when a variable
// cannot be stored (nothing is held then).
int FillLocalContext(VarStore* context, const Markup* markup, unsigned first);
