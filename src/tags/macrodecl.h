// BLOCK and DEF declarations: a body copied unexpanded into memory and
// stored as a macro under a temporary name; also the program's temporary
// files and the destructor that releases a body when its macro goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/task.h"
#include "platform/host.h"

constexpr const char* TEMP_FILE_PREFIX = "wox";

MarkupResult HandleMacroDeclarationTag(Task* task, Markup* markup, char** text);

// A macro's body as a file would hold it (line ends as LF), shared by the
// macro and the replays running it, since a body may replace or remove its
// own macro while it is replayed. Its bytes follow the record.
struct MacroBody {
  size_t references;
  size_t length;
};

inline const char* MacroBodyBytes(const MacroBody* body) {
  return reinterpret_cast<const char*>(body + 1);
}
void RetainMacroBody(MacroBody* body);
void ReleaseMacroBody(MacroBody* body);

// What a block or metatag macro owns besides its body's name (the
// variable's value, a temporary name that no file has): the body, and a
// metatag's OPTION text or none.
struct MacroFile {
  MacroBody* body;
  char* option;
};

// Creates a new, empty temporary file exclusively and stores its name;
// returns the descriptor of its creation, through which alone it is used
// again, or -1.
int CreateTempFilename(RunContext* run, char* buffer, size_t size);

// The destructor of block and metatag macros: releases the body and the
// MacroFile.
void DeleteMacroFile(const char* name, const char* value, int16_t type, uint16_t flag, void* param);

// The bit of RunContext::metatagNames for a name, the same in any case.
uint64_t MetatagNameBit(const char* name);

// The body (none while it is being declared) and the OPTION text of a block
// or metatag macro's record.
MacroBody* MacroFileBody(const void* param);
const char* MacroFileOption(const void* param);
