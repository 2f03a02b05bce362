// BLOCK and DEF declarations: a body copied unexpanded into memory and
// stored as a macro under a temporary name, and the destructor that
// releases the body and its option when the macro goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "markup/task.h"
#include "platform/hash.h"

MarkupResult HandleMacroDeclarationTag(Task* task, Markup* markup, char** text);

// A macro's body as a file would hold it (line ends as LF), shared by the
// macro and the replays running it, since a body may replace or remove its
// own macro while it is replayed. Its bytes follow the record.
struct MacroBody {
  size_t references;
  size_t length;
  // Where the body was written, for the messages from inside it (name
  // none when not known): the declaring tag's place, and the line there
  // that the body's first line is. The names follow the bytes.
  MessagePlace declared;
  uint32_t bodyLine;
  // The body's own name as a file name ('\\' form): its macro's value, the
  // name its replays read it under. After the names of the place.
  const char* filename;
};

inline const char* MacroBodyBytes(const MacroBody* body) {
  return reinterpret_cast<const char*>(body + 1);
}
void RetainMacroBody(MacroBody* body);
void ReleaseMacroBody(MacroBody* body);

// What a block or metatag macro owns besides its body's name (the
// variable's value, a temporary name that no file has): the body, and a
// metatag's OPTION text or none.
struct StoredMacro {
  MacroBody* body;
  char* option;
};

// The destructor of block and metatag macros: releases the body, the
// OPTION text and the record.
void DeleteStoredMacro(const char* name, const char* value, int16_t type, uint16_t flag,
                       void* param);

// The bit of RunContext::metatagNames for a name, the same in any case.
// Inline: every markup a pass reads is checked with it. Each byte is hashed
// with its 0x20 bit set, which folds every letter; the few other bytes it
// merges (such as '@' and '`') only make a look-up that finds nothing.
inline uint64_t MetatagNameBit(const char* name) {
  uint32_t hash = FNV32_OFFSET;
  for (; *name != '\0'; ++name) hash = HashByte32(hash, static_cast<unsigned char>(*name | 0x20));
  return uint64_t{1} << ((hash ^ (hash >> 16)) & 63);
}

// The body (none while it is being declared) and the OPTION text of a block
// or metatag macro's StoredMacro.
MacroBody* StoredMacroBody(const void* param);
const char* StoredMacroOption(const void* param);
