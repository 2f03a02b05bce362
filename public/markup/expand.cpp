// Macro expansion. The text is copied into a buffer that grows to hold it
// and scanned from its start after every replacement, so that values
// holding references are expanded in turn. Nothing is cut: a text that
// would pass the longest expansion is an error naming the macro.
#include "markup/expand.h"

#include <cstring>

#include "markup/html.h"
#include "markup/strict.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

// The first '$' that is not part of a '$$' pair, or none.
static char* FindReference(char* text) {
  char* dollar = std::strchr(text, '$');
  while (dollar != nullptr && dollar[1] == '$') dollar = std::strchr(dollar + 2, '$');
  return dollar;
}

// Each '$$' becomes one '$', read in pairs from the left, so a run of three
// keeps two: the pair's '$' and the lone one. Nothing before the first pair
// moves.
static uint16_t ReduceDollarPairs(Expansion* expansion) {
  char* text = std::strstr(expansion->text, "$$");
  if (text == nullptr) return 0;
  uint16_t pairs = 0;
  char* out = text;
  for (const char* in = text; *in != '\0'; ++in) {
    *out++ = *in;
    if (in[0] == '$' && in[1] == '$') {
      ++in;
      ++pairs;
    }
  }
  *out = '\0';
  expansion->length = static_cast<size_t>(out - expansion->text);
  return pairs;
}

// Room for a text of `length` characters and its terminator; the buffer at
// least doubles, so a text that grows by many replacements is moved a few
// times only.
static int MakeRoom(Expansion* expansion, size_t length) {
  if (length < expansion->capacity) return 1;
  size_t capacity = expansion->capacity * 2 > length ? expansion->capacity * 2 : length + 1;
  auto* grown = static_cast<char*>(ResizeMemory(expansion->text, capacity, "wox"));
  if (grown == nullptr) return 0;
  expansion->text = grown;
  expansion->capacity = capacity;
  return 1;
}

static int SetText(Expansion* expansion, const char* text, size_t length) {
  if (!MakeRoom(expansion, length)) return 0;
  std::memcpy(expansion->text, text, length);
  expansion->text[length] = '\0';
  expansion->length = length;
  return 1;
}

// Puts the value in place of text[start, end).
static int SpliceValue(Expansion* expansion, size_t start, size_t end, const char* value,
                       size_t valueLength) {
  size_t restLength = expansion->length - end;
  if (!MakeRoom(expansion, start + valueLength + restLength)) return 0;
  char* text = expansion->text;
  std::memmove(text + start + valueLength, text + end, restLength + 1);
  std::memcpy(text + start, value, valueLength);
  expansion->length = start + valueLength + restLength;
  return 1;
}

// A reference found at text[start]: where its name is and where the
// reference ends. A braced name is terminated in place, over its '}'.
struct Reference {
  size_t start;
  size_t end;
  char* name;
  char* brace;  // the '}' overwritten, none for the short form
};

static int ReadReference(Task* task, Expansion* expansion, char* dollar, Reference* reference) {
  reference->start = static_cast<size_t>(dollar - expansion->text);
  if (dollar[1] != '{') {
    reference->name = dollar + 1;
    reference->brace = nullptr;
    reference->end = expansion->length;
    return 1;
  }
  char* brace = std::strchr(dollar + 2, '}');
  if (brace == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "ending brace not found in macro name");
    return 0;
  }
  *brace = '\0';
  reference->name = dollar + 2;
  reference->brace = brace;
  reference->end = static_cast<size_t>(brace + 1 - expansion->text);
  return 1;
}

static void PutBraceBack(const Reference* reference) {
  if (reference->brace != nullptr) *reference->brace = '}';
}

// The value of the reference's macro, or none after a reported error; a
// name that is empty or not defined leaves the text as it is (`stop`),
// except in strict mode, where a name not defined is an error.
static const char* ValueOf(Task* task, const Reference* reference, unsigned replacements,
                           bool* stop) {
  const char* name = reference->name;
  *stop = false;
  if (name[0] == '\0') {
    *stop = true;
    return nullptr;
  }
  const Variable* variable = LookUpVariable(task->varStore, name);
  if (variable == nullptr) {
    uint16_t severity = MistakeSeverity(task->run);
    PrintMessage(task, severity, task->infile, "unrecognized macro name \"%s\"", name);
    *stop = severity != MSG_ERROR;
    return nullptr;
  }
  if (variable->type == VAR_TYPE_BLOCK_MACRO) {
    PrintMessage(task, MSG_ERROR, task->infile, "cannot expand block macro \"%s\" inside a markup",
                 name);
    return nullptr;
  }
  if (replacements > MAX_MACRO_REPLACEMENTS) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "macro \"%s\" still expanding after %u replacements (does it refer to itself?)",
                 name, MAX_MACRO_REPLACEMENTS);
    return nullptr;
  }
  const char* value = variable->value;
  PrintMessage(task, MSG_INFO, task->infile, "expanding macro \"%s\" to \"%s\"", name, value);
  return value;
}

static int ReportOutOfMemory(Task* task) {
  PrintMessage(task, MSG_ERROR, task->infile, "out of memory during macro expansion");
  return 0;
}

// Replaces one reference by its value; the whole text as one reference
// takes the value as it is, quoted.
static int Replace(Task* task, Expansion* expansion, const Reference* reference, const char* value,
                   uint16_t* quoted) {
  size_t valueLength = std::strlen(value);
  size_t length = expansion->length - (reference->end - reference->start) + valueLength;
  if (length > MAX_EXPANSION_LENGTH) {
    PrintMessage(task, MSG_ERROR, task->infile, "macro \"%s\" makes a text longer than %zu MiB",
                 reference->name, MAX_EXPANSION_LENGTH >> 20);
    return 0;
  }
  bool whole = reference->start == 0 && reference->end == expansion->length;
  if (whole ? SetText(expansion, value, valueLength)
            : SpliceValue(expansion, reference->start, reference->end, value, valueLength)) {
    if (whole) *quoted = 1;
    return 1;
  }
  return ReportOutOfMemory(task);
}

int ExpandMacroText(Task* task, const char* text, Expansion* expansion, uint16_t* quoted,
                    uint16_t* count) {
  *count = 0;
  if (std::strchr(text, '$') == nullptr) return 1;
  if (!SetText(expansion, text, std::strlen(text))) return ReportOutOfMemory(task);
  unsigned replacements = 0;
  for (char* dollar = FindReference(expansion->text); dollar != nullptr;
       dollar = FindReference(expansion->text)) {
    Reference reference;
    if (!ReadReference(task, expansion, dollar, &reference)) return 0;
    bool stop;
    const char* value = ValueOf(task, &reference, ++replacements, &stop);
    if (stop) {
      PutBraceBack(&reference);
      break;
    }
    if (value == nullptr || !Replace(task, expansion, &reference, value, quoted)) return 0;
    ++*count;
  }
  *count = static_cast<uint16_t>(*count + ReduceDollarPairs(expansion));
  return 1;
}

// Most markups hold no reference and never had a buffer: no call then.
void FreeExpansion(Expansion* expansion) {
  if (expansion->text == nullptr) return;
  FreeMemory(expansion->text, "wox");
  *expansion = Expansion{};
}

// The tag, then each attribute's name and value, each expanded on its own.
static int ExpandParts(Task* task, Markup* markup, Expansion* expansion) {
  uint16_t count;
  uint16_t unused = 0;
  if (markup->tag != nullptr) {
    if (!ExpandMacroText(task, markup->tag, expansion, &unused, &count)) return 0;
    if (count > 0 && !ChangeMarkupTag(markup, expansion->text)) return ReportOutOfMemory(task);
  }
  for (unsigned i = 0; i < markup->attributeCount; ++i) {
    MarkupAttribute* attribute = &markup->attributes[i];
    if (!ExpandMacroText(task, attribute->name, expansion, &unused, &count)) return 0;
    // The attribute is changed in place: the record is told.
    if (count > 0) markup->asRead = false;
    if (count > 0 && !ChangeAttributeName(attribute, expansion->text)) {
      return ReportOutOfMemory(task);
    }
    if (attribute->value == nullptr) continue;
    uint16_t quoted = attribute->quoted;
    if (!ExpandMacroText(task, attribute->value, expansion, &quoted, &count)) return 0;
    if (count > 0) markup->asRead = false;
    if (count > 0 && !ChangeAttributeValue(attribute, expansion->text, quoted)) {
      return ReportOutOfMemory(task);
    }
  }
  return 1;
}

int ExpandMarkupMacrosIn(Task* task, Markup* markup, Expansion* expansion) {
  return ExpandParts(task, markup, expansion);
}

int ExpandMarkupMacros(Task* task, Markup* markup) {
  Expansion expansion{};
  int result = ExpandParts(task, markup, &expansion);
  FreeExpansion(&expansion);
  return result;
}
