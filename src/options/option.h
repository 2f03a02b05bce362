// The option store: wox's settings in a global store and a per-file
// store chained below it, and the parsing of option words from the command
// line, response files and OPT tags. Every change is first offered to a
// callback, which gives it its effect.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vars/varstore.h"

// The options IsOptionOn tells of without a look-up in the stores: those
// read at every markup of some kind, each a bit of the sets below.
enum OptionFlag : uint8_t {
  OPTION_FLAG_SAFE,
  OPTION_FLAG_STRICT,
};

// The options of a run: the global store, the per-file store chained below
// it while a file job runs, and the one that changes go to. Beside the
// stores, every change keeps which flags are TRUE in each, and which the
// per-file store holds (it hides the global store's value then).
struct OptionSet {
  VarStore global;
  VarStore local;
  VarStore* current;  // none before InitializeOptions and after DestroyOptions
  uint32_t globalOn;
  uint32_t localOn;
  uint32_t localHeld;
};

using OptionCallback = int (*)(const char* name, const char* value, void* userData);

constexpr size_t OPTION_WORD_SIZE = 128;

int InitializeOptions(OptionSet* options, OptionCallback callback, void* userData);
void DestroyOptions(OptionSet* options);
int PushLocalOptionStore(OptionSet* options);
void PopLocalOptionStore(OptionSet* options);
int ParseOptionText(OptionSet* options, const char* text, OptionCallback callback, void* userData);
int ParseOptionWord(OptionSet* options, const char* word, OptionCallback callback, void* userData);
// 1 when the text's first word (its leading '-' and '/' passed over) is an
// option word wox knows; "?" and "H" count.
int IsOptionWord(const char* text);
// The one option word (of the plain ones and the names of the valued) that
// the word begins, in any case: "q" gives "QUIET"; none when it begins no
// word or more than one, or is one.
const char* SuggestOptionWord(const char* word);
int IsOptionEnabled(const OptionSet* options, const char* name);
// As IsOptionEnabled of the flag's option, from the bits the set keeps.
bool IsOptionOn(const OptionSet* options, OptionFlag flag);
const char* GetOptionValue(const OptionSet* options, const char* name);
