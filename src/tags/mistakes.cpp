// Mistyped tags and references left in text. Both checks sit on the task
// loop's path, so each first rules out what nearly every page holds: a tag
// is measured only against the wox tags of a length within one of its own,
// and only when one of its first two characters is one of theirs; the
// element table is looked at only for a tag that resembles one.
#include "tags/mistakes.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "markup/html.h"
#include "markup/reader.h"
#include "markup/strict.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "tags/elements.h"
#include "vars/varstore.h"

// wox's own tags, which no HTML element is named as. IFNOT is left out: it
// only says that it is no longer a tag.
static constexpr const char* WOX_TAGS[] = {
    "OPT", "FILE", "SET",   "BLOCK", "/BLOCK", "USE",   "IF",
    "/IF", "ELSE", "UNSET", "DEF",   "/DEF",   "UNDEF", "ALTTEXT",
};
static constexpr size_t WOX_TAG_COUNT = std::size(WOX_TAGS);
static_assert(WOX_TAG_COUNT <= 32, "the tag sets are 32-bit");

// A tag one edit from a wox tag has a length within one of the wox tag's,
// and its first or second character is the wox tag's first or second:
// for each length and each character (in either case), the wox tags that
// pass, as bits. A closing tag is only ever meant as a closing one.
constexpr size_t LONGEST_WOX_TAG = 7;
constexpr size_t LONGEST_LOOKALIKE = LONGEST_WOX_TAG + 1;

struct WoxTagIndex {
  uint32_t closing;  // the closing tags: a closing tag is measured against them only
  uint32_t byLength[LONGEST_LOOKALIKE + 1];
  uint32_t byLeadingCharacter[256];
  size_t lengths[WOX_TAG_COUNT];
};

static constexpr WoxTagIndex WOX_TAG_INDEX = [] {
  WoxTagIndex index{};
  for (size_t i = 0; i < WOX_TAG_COUNT; ++i) {
    size_t length = std::char_traits<char>::length(WOX_TAGS[i]);
    index.lengths[i] = length;
    if (WOX_TAGS[i][0] == '/') index.closing |= uint32_t{1} << i;
    for (size_t n = length - 1; n <= length + 1 && n <= LONGEST_LOOKALIKE; ++n) {
      index.byLength[n] |= uint32_t{1} << i;
    }
    for (size_t k = 0; k < 2 && k < length; ++k) {
      auto c = static_cast<unsigned char>(WOX_TAGS[i][k]);
      index.byLeadingCharacter[c] |= uint32_t{1} << i;
      if (c >= 'A' && c <= 'Z') index.byLeadingCharacter[c - 'A' + 'a'] |= uint32_t{1} << i;
    }
  }
  return index;
}();

static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Letters only, after a '/' of a closing tag: custom elements (with '-'),
// namespaced names and anything else a wox tag never is are left alone.
static bool IsPlainName(const char* name, size_t length) {
  for (size_t i = name[0] == '/' ? 1 : 0; i < length; ++i) {
    if (!IsLetter(name[i]) && !(i > 0 && name[i] >= '0' && name[i] <= '9')) return false;
  }
  return length > (name[0] == '/' ? 1u : 0u);
}

const char* ResembledWoxTag(const char* name, size_t length) {
  if (length == 0 || length > LONGEST_LOOKALIKE) return nullptr;
  uint32_t rows = WOX_TAG_INDEX.byLeadingCharacter[static_cast<unsigned char>(name[0])];
  if (length > 1) rows |= WOX_TAG_INDEX.byLeadingCharacter[static_cast<unsigned char>(name[1])];
  rows &= WOX_TAG_INDEX.byLength[length];
  rows &= name[0] == '/' ? WOX_TAG_INDEX.closing : ~WOX_TAG_INDEX.closing;
  if (rows == 0 || !IsPlainName(name, length)) return nullptr;
  const char* found = nullptr;
  for (size_t i = 0; i < WOX_TAG_COUNT && found == nullptr; ++i) {
    if ((rows >> i & 1u) != 0 &&
        NamesOneEditApart(name, length, WOX_TAGS[i], WOX_TAG_INDEX.lengths[i])) {
      found = WOX_TAGS[i];
    }
  }
  if (found == nullptr) return nullptr;
  const char* element = name[0] == '/' ? name + 1 : name;
  return IsKnownElementName(element, length - static_cast<size_t>(element - name)) ? nullptr
                                                                                   : found;
}

// The text between the delimiters of the markup's kind, as the page writes it.
static void Delimited(const MarkupSyntax* syntax, uint16_t kind, const char* text, char* buffer,
                      size_t size) {
  std::snprintf(buffer, size, "%c%s%c", OpenDelimiterFor(syntax, kind), text,
                CloseDelimiterFor(syntax, kind));
}

MarkupResult CheckUnknownTag(Task* task, const Markup* markup, uint16_t kind) {
  const char* tag = markup->tag;
  if (tag == nullptr || (kind & MARKUP_TYPE_WOX) == 0) return MARKUP_OKAY;
  const char* resembled = ResembledWoxTag(tag, std::strlen(tag));
  if (resembled == nullptr) return MARKUP_OKAY;
  char shown[LONGEST_LOOKALIKE + 3];
  char meant[LONGEST_LOOKALIKE + 3];
  Delimited(&task->run->syntax, kind, tag, shown, sizeof shown);
  Delimited(&task->run->syntax, kind, resembled, meant, sizeof meant);
  uint16_t severity = MistakeSeverity(task->run);
  PrintMessage(task, severity, task->infile, "tag %s is not a wox tag; did you mean %s?", shown,
               meant);
  return severity == MSG_ERROR ? MARKUP_ERROR : MARKUP_OKAY;
}

int CheckTextReferences(Task* task) {
  RunContext* run = task->run;
  TextReferences* references = &run->textReferences;
  const char* file = task->infile->name != nullptr ? task->infile->name : "";
  int result = 1;
  for (unsigned i = 0; i < references->count && result; ++i) {
    const TextReference* reference = &references->kept[i];
    const Variable* macro = LookUpVariable(task->varStore, reference->name);
    if (macro == nullptr ||
        (macro->type != VAR_TYPE_SET_MACRO && macro->type != VAR_TYPE_BLOCK_MACRO)) {
      continue;
    }
    char use[TEXT_REFERENCE_NAME_SIZE + 8];
    char words[TEXT_REFERENCE_NAME_SIZE + 4];
    std::snprintf(words, sizeof words, "USE %s", reference->name);
    Delimited(&run->syntax, MARKUP_TYPE_WOX, words, use, sizeof use);
    uint16_t severity = MistakeSeverity(run);
    PrintMessageAt(&run->messages, severity, file, reference->line,
                   "\"${%s}\" in the text is not expanded there; write %s instead", reference->name,
                   use);
    if (severity == MSG_ERROR) result = 0;
  }
  references->count = 0;
  return result;
}
