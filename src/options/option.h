// The option store: wox's eight settings in a global store and a per-file
// store chained below it, and the parsing of option words from the command
// line, response files and OPT tags. Every change is first offered to a
// callback, which gives it its effect.
#pragma once

#include <cstddef>

struct Markup;

using OptionCallback = int (*)(const char* name, const char* value, void* userData);

constexpr size_t OPTION_WORD_SIZE = 128;

int InitializeOptions(OptionCallback callback, void* userData);
void DestroyOptions();
int PushLocalOptionStore();
void PopLocalOptionStore();
int ParseOptionText(const char* text, OptionCallback callback, void* userData);
int ParseOptionWord(const char* word, OptionCallback callback, void* userData);
int ParseMarkupOptions(const Markup* markup, OptionCallback callback, void* userData);
int IsOptionEnabled(const char* name);
const char* GetOptionValue(const char* name);
