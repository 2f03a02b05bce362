// The option store and the option words. Settings are VAR_TYPE_OPTION
// variables; the stored names and values, and the texts the callback is
// handed, are always entries of OPTION_TEXTS, whatever case the user wrote.
#include "options/option.h"

#include <cstdint>
#include <cstring>

#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

// Each enumerator is an index into OPTION_WORDS, so the two lists must keep the same order: a word
// inserted at different places in them would make the rules match another word's spelling.
enum OptionWord : uint8_t {
  WORD_IMGXY,
  WORD_NOIMGXY,
  WORD_VERBOSE,
  WORD_QUIET,
  WORD_DEPEND,
  WORD_NODEPEND,
  WORD_PRECIOUS,
  WORD_NOPRECIOUS,
  WORD_CONDENSE,
  WORD_NOCONDENSE,
  WORD_DELIM,
  WORD_HTML,
  WORD_SQUARE,
  WORD_CURLY,
  WORD_KEEPTEMP,
  WORD_EOL,
  WORD_LF,
  WORD_CRLF,
  WORD_MSGFORMAT,
  WORD_GNU,
  WORD_WOX,
  WORD_SAFE,
  WORD_NOSAFE,
  WORD_STAMP,
  WORD_NOSTAMP,
  WORD_SILENT,
  WORD_NOSILENT,
  WORD_STRICT,
  WORD_NOSTRICT,
};

// Entries stay in upper case, since BeginsWord raises only the typed letters before it compares.
static constexpr const char* OPTION_WORDS[] = {
    "IMGXY",     "NOIMGXY",    "VERBOSE",  "QUIET",      "DEPEND",   "NODEPEND",
    "PRECIOUS",  "NOPRECIOUS", "CONDENSE", "NOCONDENSE", "DELIM",    "HTML",
    "SQUARE",    "CURLY",      "KEEPTEMP", "EOL",        "LF",       "CRLF",
    "MSGFORMAT", "GNU",        "WOX",      "SAFE",       "NOSAFE",   "STAMP",
    "NOSTAMP",   "SILENT",     "NOSILENT", "STRICT",     "NOSTRICT",
};
// This compares the counts alone, and only while WORD_NOSTRICT stays the last enumerator; two
// entries swapped in one list would still pass.
static_assert(sizeof OPTION_WORDS / sizeof OPTION_WORDS[0] == WORD_NOSTRICT + 1);

enum OptionText : uint8_t {
  TEXT_IMGXY,
  TEXT_QUIET,
  TEXT_DEPEND,
  TEXT_PRECIOUS,
  TEXT_CONDENSE,
  TEXT_USAGE,
  TEXT_DELIM,
  TEXT_KEEPTEMP,
  TEXT_TRUE,
  TEXT_FALSE,
  TEXT_HTML,
  TEXT_SQUARE,
  TEXT_CURLY,
  TEXT_EOL,
  TEXT_LF,
  TEXT_CRLF,
  TEXT_MSGFORMAT,
  TEXT_GNU,
  TEXT_WOX,
  TEXT_SAFE,
  TEXT_STAMP,
  TEXT_SILENT,
  TEXT_STRICT,
};

// Indexed by OptionText in the same order. The pointers matter as well as the letters: FlagBitOf
// knows a flag's name by its address here.
static constexpr const char* OPTION_TEXTS[] = {
    "IMGXY",     "QUIET", "DEPEND", "PRECIOUS", "CONDENSE", "USAGE",  "DELIM",  "KEEPTEMP",
    "TRUE",      "FALSE", "HTML",   "SQUARE",   "CURLY",    "EOL",    "LF",     "CRLF",
    "MSGFORMAT", "GNU",   "WOX",    "SAFE",     "STAMP",    "SILENT", "STRICT",
};
static_assert(sizeof OPTION_TEXTS / sizeof OPTION_TEXTS[0] == TEXT_STRICT + 1);

// The typed word need not be the option's name: VERBOSE stores QUIET as FALSE, so one option
// answers to two opposite words.
struct WordRule {
  OptionWord word;
  OptionText option;
  OptionText value;
};

// The plain words in the order they are tested; "?" and "H" and the
// valued forms (NAME=VALUE) come after them.
static constexpr WordRule WORD_RULES[] = {
    {WORD_IMGXY, TEXT_IMGXY, TEXT_TRUE},       {WORD_NOIMGXY, TEXT_IMGXY, TEXT_FALSE},
    {WORD_VERBOSE, TEXT_QUIET, TEXT_FALSE},    {WORD_QUIET, TEXT_QUIET, TEXT_TRUE},
    {WORD_DEPEND, TEXT_DEPEND, TEXT_TRUE},     {WORD_NODEPEND, TEXT_DEPEND, TEXT_FALSE},
    {WORD_PRECIOUS, TEXT_PRECIOUS, TEXT_TRUE}, {WORD_NOPRECIOUS, TEXT_PRECIOUS, TEXT_FALSE},
    {WORD_CONDENSE, TEXT_CONDENSE, TEXT_TRUE}, {WORD_NOCONDENSE, TEXT_CONDENSE, TEXT_FALSE},
    {WORD_KEEPTEMP, TEXT_KEEPTEMP, TEXT_TRUE}, {WORD_SAFE, TEXT_SAFE, TEXT_TRUE},
    {WORD_NOSAFE, TEXT_SAFE, TEXT_FALSE},      {WORD_STAMP, TEXT_STAMP, TEXT_TRUE},
    {WORD_NOSTAMP, TEXT_STAMP, TEXT_FALSE},    {WORD_SILENT, TEXT_SILENT, TEXT_TRUE},
    {WORD_NOSILENT, TEXT_SILENT, TEXT_FALSE},  {WORD_STRICT, TEXT_STRICT, TEXT_TRUE},
    {WORD_NOSTRICT, TEXT_STRICT, TEXT_FALSE},
};

// The valued forms: the option's word, one of its values, and what is stored.
struct ValueRule {
  OptionWord key;
  OptionWord word;
  OptionText option;
  OptionText value;
};

// A pair matches only as a whole: "DELIM=SQUARE" stores DELIM as SQUARE, while "DELIM=LF" fits no
// row and is not recognised.
static constexpr ValueRule VALUE_RULES[] = {
    {WORD_DELIM, WORD_HTML, TEXT_DELIM, TEXT_HTML},
    {WORD_DELIM, WORD_SQUARE, TEXT_DELIM, TEXT_SQUARE},
    {WORD_DELIM, WORD_CURLY, TEXT_DELIM, TEXT_CURLY},
    {WORD_EOL, WORD_LF, TEXT_EOL, TEXT_LF},
    {WORD_EOL, WORD_CRLF, TEXT_EOL, TEXT_CRLF},
    {WORD_MSGFORMAT, WORD_GNU, TEXT_MSGFORMAT, TEXT_GNU},
    {WORD_MSGFORMAT, WORD_WOX, TEXT_MSGFORMAT, TEXT_WOX},
};

struct DefaultOption {
  OptionText option;
  OptionText value;
};

// Has a row for each option that the rules above can set, so an option has a value from the start
// unless the callback takes its default.
static constexpr DefaultOption DEFAULT_OPTIONS[] = {
    {TEXT_IMGXY, TEXT_TRUE},     {TEXT_QUIET, TEXT_FALSE},    {TEXT_DEPEND, TEXT_TRUE},
    {TEXT_PRECIOUS, TEXT_FALSE}, {TEXT_CONDENSE, TEXT_FALSE}, {TEXT_USAGE, TEXT_FALSE},
    {TEXT_DELIM, TEXT_HTML},     {TEXT_KEEPTEMP, TEXT_FALSE}, {TEXT_EOL, TEXT_CRLF},
    {TEXT_MSGFORMAT, TEXT_WOX},  {TEXT_SAFE, TEXT_FALSE},     {TEXT_STAMP, TEXT_TRUE},
    {TEXT_SILENT, TEXT_FALSE},   {TEXT_STRICT, TEXT_FALSE},
};

// Each flag's option, by its text.
static constexpr OptionText FLAG_TEXTS[] = {TEXT_SAFE, TEXT_STRICT};
// FLAG_TEXTS is indexed by OptionFlag, and the index is also the bit's position: SAFE at 0 gives
// bit 1, STRICT at 1 gives bit 2. A new flag needs its entry at its own number.
static_assert(sizeof FLAG_TEXTS / sizeof FLAG_TEXTS[0] == OPTION_FLAG_STRICT + 1);

// The bit of the flag whose option the stored name is (names are entries of
// OPTION_TEXTS), or 0 when the name is no flag's.
static uint32_t FlagBitOf(const char* name) {
  for (unsigned flag = 0; flag < sizeof FLAG_TEXTS / sizeof FLAG_TEXTS[0]; ++flag) {
    // Comparing addresses is enough because the callers of StoreOption pass entries of
    // OPTION_TEXTS; an equal text held elsewhere could be missed, and the bits would then no
    // longer follow the store.
    if (name == OPTION_TEXTS[FLAG_TEXTS[flag]]) return uint32_t{1} << flag;
  }
  return 0;
}

// Keeps the flag bits as the store now holds the option: TRUE, another
// value, or (a store that failed, which drops the old value) nothing.
static void NoteStoredOption(OptionSet* options, uint32_t bit, const char* value, bool stored) {
  bool on = stored && NamesEqual(value, OPTION_TEXTS[TEXT_TRUE]);
  // The global level has no held bits: it is what IsOptionOn falls back to, so unset and FALSE
  // read alike there.
  if (options->current == &options->global) {
    options->globalOn = on ? options->globalOn | bit : options->globalOn & ~bit;
    return;
  }
  // Held is kept apart from on so that a local FALSE can hide a global TRUE. With SAFE on
  // globally, a local NOSAFE gives localHeld 1 and localOn 0, and IsOptionOn answers false; with
  // localOn alone, that would look like an option never set locally.
  options->localHeld = stored ? options->localHeld | bit : options->localHeld & ~bit;
  options->localOn = on ? options->localOn | bit : options->localOn & ~bit;
}

static int StoreOption(OptionSet* options, const char* name, const char* value) {
  if (options->current == nullptr) return 0;
  int stored = StoreVariable(options->current, name, value, VAR_TYPE_OPTION, 0, nullptr, nullptr);
  // The bits are updated after a failed store too, since the old value is gone by then.
  if (uint32_t bit = FlagBitOf(name)) NoteStoredOption(options, bit, value, stored != 0);
  return stored;
}

static int SetDefaultOption(OptionSet* options, const char* name, const char* value,
                            OptionCallback callback, void* userData) {
  // A callback that returns 0 has dealt with the option itself: nothing is stored, and that counts
  // as success.
  if (callback != nullptr && callback(name, value, userData) == 0) return 1;
  return StoreOption(options, name, value);
}

int InitializeOptions(OptionSet* options, OptionCallback callback, void* userData) {
  // Stays null until the global store is ready, so after a failed start stores are refused and
  // lookups find nothing.
  options->current = nullptr;
  options->globalOn = options->localOn = options->localHeld = 0;
  if (!InitializeVariableStore(&options->global)) return 0;
  options->current = &options->global;
  int result = 1;
  for (const DefaultOption& option : DEFAULT_OPTIONS) {
    // A failure does not end the loop; it is remembered, and the whole set is destroyed
    // afterwards, which leaves current null.
    if (!SetDefaultOption(options, OPTION_TEXTS[option.option], OPTION_TEXTS[option.value],
                          callback, userData)) {
      result = 0;
    }
  }
  if (!result) DestroyOptions(options);
  return result;
}

// Destroying the global store takes a per-file store still chained below.
void DestroyOptions(OptionSet* options) {
  // With current null, later calls to StoreOption, GetOptionValue and IsOptionOn return early
  // instead of reaching a destroyed store.
  options->current = nullptr;
  DestroyVariableStore(&options->global);
}

// When the local store cannot be made, current is untouched and options still go to the global
// store.
int PushLocalOptionStore(OptionSet* options) {
  if (!InitializeVariableStore(&options->local)) return 0;
  PushVariableStoreContext(&options->global, &options->local);
  options->current = &options->local;
  // Nothing is held locally yet, so IsOptionOn answers from globalOn until a flag is stored at
  // this level.
  options->localOn = options->localHeld = 0;
  return 1;
}

void PopLocalOptionStore(OptionSet* options) {
  // Moves back to the global store before the local one is destroyed. The test keeps a set that
  // DestroyOptions has ended from becoming usable again.
  if (options->current != nullptr) options->current = &options->global;
  options->localOn = options->localHeld = 0;
  DestroyVariableStore(&options->local);
}

// Finds the option and value a word stands for. Returns 1 when recognised,
// 0 when not, -1 when memory runs out.
static int RecognizeOptionWord(const char* word, const char** name, const char** value) {
  for (const WordRule& rule : WORD_RULES) {
    if (NamesEqual(word, OPTION_WORDS[rule.word])) {
      *name = OPTION_TEXTS[rule.option];
      *value = OPTION_TEXTS[rule.value];
      return 1;
    }
  }
  if (NamesEqual(word, "?") || NamesEqual(word, "H")) {
    *name = OPTION_TEXTS[TEXT_USAGE];
    *value = OPTION_TEXTS[TEXT_TRUE];
    return 1;
  }

  // Only words that no plain rule took get here, to be split at "=": "eol=lf" gives the key "eol"
  // and the setting "lf". Without a setting, as in "EOL" alone, no row can match.
  char* copy = DuplicateString(word);
  if (copy == nullptr) return -1;
  StringTokenizer tokenizer;
  const char* key = StringFirstToken(&tokenizer, copy, "=");
  const char* setting = StringNextToken(&tokenizer);
  int found = 0;
  for (const ValueRule& rule : VALUE_RULES) {
    if (setting != nullptr && NamesEqual(key, OPTION_WORDS[rule.key]) &&
        NamesEqual(setting, OPTION_WORDS[rule.word])) {
      *name = OPTION_TEXTS[rule.option];
      *value = OPTION_TEXTS[rule.value];
      found = 1;
      break;
    }
  }
  // The copy can go because name and value point into OPTION_TEXTS, not into it.
  FreeMemory(copy, "option");
  return found;
}

int ParseOptionWord(OptionSet* options, const char* word, OptionCallback callback, void* userData) {
  if (word == nullptr) return 0;
  const char* name = nullptr;
  const char* value = nullptr;
  int found = RecognizeOptionWord(word, &name, &value);
  // Running out of memory fails without asking the callback, which would otherwise be told that a
  // good word is unknown.
  if (found < 0) return 0;
  // An unknown word reaches the callback with a null name and the word itself as the value; its
  // answer becomes the result, and without a callback the word fails.
  if (found == 0) return callback != nullptr ? callback(nullptr, word, userData) : 0;
  // As in SetDefaultOption, 0 from the callback means taken: success, with nothing stored.
  if (callback != nullptr && callback(name, value, userData) == 0) return 1;
  return StoreOption(options, name, value);
}

// Tests the first word of the text, without its leading dashes and slashes, and stores nothing:
// "-quiet page" is judged by "quiet".
int IsOptionWord(const char* text) {
  if (text == nullptr) return 0;
  while (*text == '-' || *text == '/') ++text;
  char word[OPTION_WORD_SIZE];
  size_t length = std::strcspn(text, " ");
  // A length equal to the buffer's size is refused too, as the terminator needs the last byte.
  if (length >= sizeof word) return 0;
  std::memcpy(word, text, length);
  word[length] = '\0';
  const char* name;
  const char* value;
  // Running out of memory (-1) counts as no option word, hence the comparison with 1.
  return RecognizeOptionWord(word, &name, &value) == 1;
}

// Words are split at single spaces only, so two spaces offer an empty word.
int ParseOptionText(OptionSet* options, const char* text, OptionCallback callback, void* userData) {
  if (text == nullptr) return 0;
  char* copy = DuplicateString(text);
  if (copy == nullptr) return 0;
  int result = 1;
  StringTokenizer tokenizer;
  for (char* word = StringFirstToken(&tokenizer, copy, " "); word != nullptr;
       word = StringNextToken(&tokenizer)) {
    while (*word == '-' || *word == '/') word++;
    // The first word that fails ends the parse, but the words before it stay stored: without a
    // callback, "QUIET NOSUCH STRICT" sets QUIET, returns 0 and never reaches STRICT.
    if (!ParseOptionWord(options, word, callback, userData)) {
      result = 0;
      break;
    }
  }
  FreeMemory(copy, "option");
  return result;
}

// Works for an option of any name by looking up its text; one that has no value, or a value other
// than TRUE, is not enabled.
int IsOptionEnabled(const OptionSet* options, const char* name) {
  const char* value = GetOptionValue(options, name);
  return value != nullptr && NamesEqual(value, OPTION_TEXTS[TEXT_TRUE]) ? 1 : 0;
}

// Answers from the bits that StoreOption keeps, without a lookup by name. This holds only while
// flag options are stored through StoreOption; a value put straight into a store would not show
// here.
bool IsOptionOn(const OptionSet* options, OptionFlag flag) {
  if (options->current == nullptr) return false;
  uint32_t bit = uint32_t{1} << flag;
  return ((options->localHeld & bit) != 0 ? options->localOn : options->globalOn) & bit;
}

const char* GetOptionValue(const OptionSet* options, const char* name) {
  if (options->current == nullptr || name == nullptr) return nullptr;
  return GetVariableValue(options->current, name);
}

// True when known starts with word, in either case of ASCII letters. A word longer than known
// fails at known's terminator, so nothing past it is read.
static bool BeginsWord(const char* word, const char* known) {
  for (; *word != '\0'; ++word, ++known) {
    char c = *word >= 'a' && *word <= 'z' ? static_cast<char>(*word - 'a' + 'A') : *word;
    if (c != *known) return false;
  }
  return true;
}

const char* SuggestOptionWord(const char* word) {
  // A valued form is not completed, and an empty word would begin every entry.
  if (word == nullptr || word[0] == '\0' || std::strchr(word, '=') != nullptr) return nullptr;
  const char* found = nullptr;
  for (const char* known : OPTION_WORDS) {
    if (NamesEqual(word, known)) return nullptr;
    if (!BeginsWord(word, known)) continue;
    // A second match makes the beginning ambiguous: "cond" suggests CONDENSE, but "nos" fits
    // NOSAFE and NOSTAMP among others and suggests nothing.
    if (found != nullptr) return nullptr;
    found = known;
  }
  return found;
}
