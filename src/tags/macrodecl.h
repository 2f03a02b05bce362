// BLOCK and DEF declarations: a body copied unexpanded into a temporary
// file and stored as a macro; also the program's temporary files and the
// destructor that deletes a macro's file when the macro goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/task.h"

constexpr const char* TEMP_FILE_PREFIX = "wox";

MarkupResult HandleMacroDeclarationTag(Task* task, Markup* markup, char** text);

// What a block or metatag macro owns besides the name of its body's file
// (the variable's value): the descriptor the body is read through, and a
// metatag's OPTION text or none.
struct MacroFile {
  int descriptor;
  char* option;
};

// Creates a new, empty temporary file exclusively and stores its name;
// returns the descriptor of its creation, through which alone it is used
// again, or -1.
int CreateTempFilename(RunContext* run, char* buffer, size_t size);

// The destructor of block and metatag macros: deletes the body's file and
// releases the MacroFile.
void DeleteMacroFile(const char* name, const char* value, int16_t type, uint16_t flag, void* param);

// The descriptor and the OPTION text of a block or metatag macro's record.
int MacroFileDescriptor(const void* param);
const char* MacroFileOption(const void* param);
