// Macro expansion. The text is copied into a buffer of its kind's limit and
// scanned from its start after every replacement, so that values holding
// references are expanded in turn.
#include "markup/expand.h"

#include <cstring>

#include "markup/html.h"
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
static uint16_t ReduceDollarPairs(char* text) {
  text = std::strstr(text, "$$");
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
  return pairs;
}

// The text StringCopy would leave readable in the buffer, without clearing
// the rest of it: every text here is read up to its terminator only.
static void CopyText(char* buffer, const char* text, size_t size) {
  size_t length = strnlen(text, size - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// Puts the value in place of buffer[start, end), the whole cut to limit - 1.
static int SpliceValue(char* buffer, size_t limit, size_t start, size_t end, const char* value) {
  char* work = static_cast<char*>(AllocMemory(limit, "wox"));
  if (work == nullptr) return 0;
  // A whole-text value may have left the buffer longer than this kind's limit.
  size_t length = start < limit - 1 ? start : limit - 1;
  std::memcpy(work, buffer, length);
  size_t valueLength = std::strlen(value);
  if (valueLength > limit - 1 - length) valueLength = limit - 1 - length;
  std::memcpy(work + length, value, valueLength);
  length += valueLength;
  size_t restLength = std::strlen(buffer + end);
  if (restLength > limit - 1 - length) restLength = limit - 1 - length;
  std::memcpy(work + length, buffer + end, restLength);
  length += restLength;
  work[length] = '\0';
  std::memcpy(buffer, work, length + 1);
  FreeMemory(work, "wox");
  return 1;
}

int ExpandMacroText(Task* task, const char* text, char* buffer, size_t limit, uint16_t* quoted,
                    uint16_t* count) {
  *count = 0;
  if (std::strchr(text, '$') == nullptr) return 1;
  CopyText(buffer, text, limit);
  unsigned replacements = 0;
  char name[MACRO_TEXT_SIZE];
  for (char* dollar = FindReference(buffer); dollar != nullptr; dollar = FindReference(buffer)) {
    size_t start = static_cast<size_t>(dollar - buffer);
    size_t end;
    if (dollar[1] == '{') {
      char* brace = std::strchr(dollar + 2, '}');
      if (brace == nullptr) {
        PrintMessage(task, MSG_ERROR, task->infile, "ending brace not found in macro name");
        return 0;
      }
      size_t nameLength = static_cast<size_t>(brace - (dollar + 2));
      std::memcpy(name, dollar + 2, nameLength);
      name[nameLength] = '\0';
      end = static_cast<size_t>(brace + 1 - buffer);
    } else {
      CopyText(name, dollar + 1, sizeof name);
      end = std::strlen(buffer);
    }
    if (name[0] == '\0') break;
    if (!VariableExists(task->varStore, name)) {
      PrintMessage(task, MSG_WARNING, task->infile, "unrecognized macro name \"%s\"", name);
      break;
    }
    if (GetVariableType(task->varStore, name) == VAR_TYPE_BLOCK_MACRO) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "cannot expand block macro \"%s\" inside a markup", name);
      return 0;
    }
    if (++replacements > MAX_MACRO_REPLACEMENTS) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "macro \"%s\" still expanding after %u replacements (does it refer to itself?)",
                   name, MAX_MACRO_REPLACEMENTS);
      return 0;
    }
    const char* value = GetVariableValue(task->varStore, name);
    PrintMessage(task, MSG_INFO, task->infile, "expanding macro \"%s\" to \"%s\"", name, value);
    if (start == 0 && buffer[end] == '\0') {
      CopyText(buffer, value, MACRO_TEXT_SIZE);
      *quoted = 1;
    } else if (!SpliceValue(buffer, limit, start, end, value)) {
      PrintMessage(task, MSG_ERROR, task->infile, "out of memory during macro expansion");
      return 0;
    }
    ++*count;
  }
  *count = static_cast<uint16_t>(*count + ReduceDollarPairs(buffer));
  return 1;
}

static int ReportChangeFailure(Task* task) {
  PrintMessage(task, MSG_ERROR, task->infile, "out of memory during macro expansion");
  return 0;
}

int ExpandMarkupMacros(Task* task, Markup* markup) {
  char buffer[MACRO_TEXT_SIZE];
  uint16_t count;
  uint16_t unused = 0;
  if (markup->tag != nullptr) {
    if (!ExpandMacroText(task, markup->tag, buffer, MACRO_NAME_LIMIT, &unused, &count)) return 0;
    if (count > 0 && !ChangeMarkupTag(markup, buffer)) return ReportChangeFailure(task);
  }
  for (unsigned i = 0; i < markup->attributeCount; ++i) {
    MarkupAttribute* attribute = &markup->attributes[i];
    if (!ExpandMacroText(task, attribute->name, buffer, MACRO_NAME_LIMIT, &unused, &count))
      return 0;
    if (count > 0 && !ChangeAttributeName(attribute, buffer)) return ReportChangeFailure(task);
    if (attribute->value == nullptr) continue;
    uint16_t quoted = attribute->quoted;
    if (!ExpandMacroText(task, attribute->value, buffer, MACRO_VALUE_LIMIT, &quoted, &count))
      return 0;
    if (count > 0 && !ChangeAttributeValue(attribute, buffer, quoted))
      return ReportChangeFailure(task);
  }
  return 1;
}
