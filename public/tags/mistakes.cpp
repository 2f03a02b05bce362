// Mistyped tags and references left in text. Both checks sit on the task
// loop's path, so each first rules out what nearly every page holds: a tag
// is measured only against the wox tags that share its first or last
// character and whose length is within one of its own (most tags, p, a,
// td, span, share none), and the element table is looked at only for a
// tag that resembles one.
#include "tags/mistakes.h"

#include <bit>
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

// A closing tag is only ever meant as a closing one, and is measured by
// what follows its '/'. A name one edit from a wox tag's has a length
// within one of it and begins or ends with the same character (but for the
// two of a two-character name swapped): for each length, each first and
// each last character (in either case), the wox tags that pass, as bits.
constexpr size_t LONGEST_WOX_NAME = 7;
constexpr size_t LONGEST_LOOKALIKE = LONGEST_WOX_NAME + 1;

struct WoxTagIndex {
  uint32_t closing;
  uint32_t byLength[LONGEST_LOOKALIKE + 1];
  uint32_t byFirst[256];
  uint32_t byLast[256];
  const char* names[WOX_TAG_COUNT];  // each tag after its '/'
  size_t lengths[WOX_TAG_COUNT];
};

static constexpr WoxTagIndex WOX_TAG_INDEX = [] {
  WoxTagIndex index{};
  for (size_t i = 0; i < WOX_TAG_COUNT; ++i) {
    uint32_t bit = uint32_t{1} << i;
    bool closing = WOX_TAGS[i][0] == '/';
    const char* name = WOX_TAGS[i] + (closing ? 1 : 0);
    size_t length = std::char_traits<char>::length(name);
    if (closing) index.closing |= bit;
    index.names[i] = name;
    index.lengths[i] = length;
    for (size_t n = length - 1; n <= length + 1; ++n) index.byLength[n] |= bit;
    MarkFoldedCharacter(index.byFirst, name[0], bit);
    MarkFoldedCharacter(index.byLast, name[length - 1], bit);
  }
  return index;
}();
static_assert(WOX_TAG_INDEX.byLength[LONGEST_LOOKALIKE] != 0, "the longest name is counted");

static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A letter, then letters and digits: custom elements (with '-'), namespaced
// names and anything else a wox tag never is are left alone.
static bool IsPlainName(const char* name, size_t length) {
  if (!IsLetter(name[0])) return false;
  for (size_t i = 1; i < length; ++i) {
    if (!IsLetter(name[i]) && !(name[i] >= '0' && name[i] <= '9')) return false;
  }
  return true;
}

// The wox tags the name (after a closing tag's '/') may be one edit from.
static uint32_t CandidateTags(const char* name, size_t length, bool closing) {
  if (length == 0 || length > LONGEST_LOOKALIKE) return 0;
  auto first = static_cast<unsigned char>(name[0]);
  auto last = static_cast<unsigned char>(name[length - 1]);
  uint32_t rows = WOX_TAG_INDEX.byFirst[first] | WOX_TAG_INDEX.byLast[last];
  if (length == 2) rows |= WOX_TAG_INDEX.byFirst[last] & WOX_TAG_INDEX.byLast[first];
  rows &= WOX_TAG_INDEX.byLength[length];
  return rows & (closing ? WOX_TAG_INDEX.closing : ~WOX_TAG_INDEX.closing);
}

const char* ResembledWoxTag(const char* tag, size_t length) {
  bool closing = length > 0 && tag[0] == '/';
  const char* name = tag + (closing ? 1 : 0);
  size_t nameLength = length - (closing ? 1 : 0);
  uint32_t rows = CandidateTags(name, nameLength, closing);
  if (rows == 0 || !IsPlainName(name, nameLength)) return nullptr;
  for (; rows != 0; rows &= rows - 1) {
    int i = std::countr_zero(rows);
    if (NamesOneEditApart(name, nameLength, WOX_TAG_INDEX.names[i], WOX_TAG_INDEX.lengths[i])) {
      return IsKnownElementName(name, nameLength) ? nullptr : WOX_TAGS[i];
    }
  }
  return nullptr;
}

// The text between the delimiters of the markup's kind, as the page writes it.
static void Delimited(const MarkupSyntax* syntax, uint16_t kind, const char* text, char* buffer,
                      size_t size) {
  std::snprintf(buffer, size, "%c%s%c", OpenDelimiterFor(syntax, kind), text,
                CloseDelimiterFor(syntax, kind));
}

MarkupResult CheckUnknownTag(Task* task, const Markup* markup, uint16_t kind, size_t length) {
  const char* tag = markup->tag;
  if (tag == nullptr || (kind & MARKUP_TYPE_WOX) == 0) return MARKUP_OKAY;
  const char* resembled = ResembledWoxTag(tag, length);
  if (resembled == nullptr) return MARKUP_OKAY;
  char shown[LONGEST_LOOKALIKE + 4];  // a closing tag's '/', the delimiters, the end
  char meant[LONGEST_LOOKALIKE + 4];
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
