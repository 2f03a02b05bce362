// Conditionals.
#include "tags/conditional.h"

#include <cstring>

#include "markup/html.h"
#include "markup/reader.h"
#include "markup/strict.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

// Whether a markup read past needs its parse: strict mode notes what every
// wox markup declares (no markup read past changes the mode); otherwise
// only IF, /IF and ELSE count.
static bool MayEndBranch(bool strict, const char* text) {
  return strict || MayBeTagged(text, "IF") || MayBeTagged(text, "/IF") || MayBeTagged(text, "ELSE");
}

// Reads to the ELSE or /IF that ends the block; each markup is read into
// the one buffer and parsed into the one record, whose blocks serve them
// all.
static int SkipWith(Task* task, MarkupText* read, Markup* markup) {
  TextFile* input = task->infile;
  unsigned nesting = 0;
  bool strict = IsStrictRun(task->run);
  for (;;) {
    uint16_t kind = 0;
    int got = ReadMarkupInto(task->run, input, nullptr, read, &kind);
    if (got < 0) return SKIP_FAILED;
    if (got == 0) {
      PrintMessage(task, MSG_ERROR, input, "EOF encountered before conditional closed");
      return SKIP_FAILED;
    }
    if (!MayEndBranch(strict, read->text)) continue;
    if (!ParseMarkupInto(markup, read->text, read->length)) {
      PrintMessage(task, MSG_ERROR, input, "could not parse markup tag (out of memory?)");
      return SKIP_FAILED;
    }
    // What a branch not taken would declare is no mistake to test.
    if (kind & MARKUP_TYPE_WOX) DeclareMarkupNames(task, markup);
    if (IsMarkupTag(markup, "IF")) {
      ++nesting;
    } else if (IsMarkupTag(markup, "/IF")) {
      if (nesting == 0) return SKIP_AT_ENDIF;
      --nesting;
    } else if (IsMarkupTag(markup, "ELSE") && nesting == 0) {
      return SKIP_AT_ELSE;
    }
  }
}

int SkipConditionalBlock(Task* task, Markup* record) {
  // Skipped text is read where the page stands (in a script, as raw
  // text), and what it skips changes nothing there.
  task->infile->html = task->outfile->html;
  MarkupText read;
  OpenMarkupText(&read);
  int stop = SkipWith(task, &read, record);
  CloseMarkupText(&read);
  return stop;
}

static void NoteUndeclaredName(Task* task, const char* name);

// A bare name is true when anything of that name is visible; name=value only
// for a SET macro whose text is exactly the value. A name with nothing
// visible is noted for strict mode's check.
static int TestAttribute(Task* task, const MarkupAttribute* attribute) {
  const Variable* variable = LookUpVariable(task->varStore, attribute->name);
  if (variable == nullptr) {
    NoteUndeclaredName(task, attribute->name);
    return 0;
  }
  if (attribute->value == nullptr) return 1;
  if (variable->type != VAR_TYPE_SET_MACRO) return 0;
  return std::strcmp(variable->value, attribute->value) == 0;
}

// The condition of an IF: 1 true, 0 false, -1 a reported form error.
static int EvaluateCondition(Task* task, const Markup* markup) {
  const MarkupAttribute* attributes = markup->attributes;
  switch (markup->attributeCount) {
    case 0:
      PrintMessage(task, MSG_ERROR, task->infile, "no conditional to test");
      return -1;
    case 1:
      if (NamesEqual(attributes[0].name, "NOT")) {
        PrintMessage(task, MSG_ERROR, task->infile, "NOT listed, no conditional to test");
        return -1;
      }
      return TestAttribute(task, &attributes[0]);
    case 2:
      if (NamesEqual(attributes[0].name, "NOT")) return !TestAttribute(task, &attributes[1]);
      if (NamesEqual(attributes[1].name, "NOT")) return !TestAttribute(task, &attributes[0]);
      PrintMessage(task, MSG_ERROR, task->infile, "too many conditionals to test");
      return -1;
    default:
      PrintMessage(task, MSG_ERROR, task->infile, "too many items in conditional expression");
      return -1;
  }
}

// A name that does not fit keeps its end, where the file's own name is.
static void KeepPlaceName(char* buffer, const char* name) {
  constexpr const char* CUT_MARK = "...";
  size_t length = std::strlen(name);
  if (length < OPEN_IF_NAME_SIZE) {
    CopyStringCut(buffer, name, OPEN_IF_NAME_SIZE);
    return;
  }
  size_t mark = std::strlen(CUT_MARK);
  std::memcpy(buffer, CUT_MARK, mark);
  CopyStringCut(buffer + mark, name + length - (OPEN_IF_NAME_SIZE - 1 - mark),
                OPEN_IF_NAME_SIZE - mark);
}

// Keeps the IF's file and line as its messages name them.
static void KeepPlace(const Task* task, IfPlace* place) {
  const TextFile* file = task->infile;
  KeepPlaceName(place->file, file->name != nullptr ? file->name : "");
  place->line = file->markupLine != 0 ? file->markupLine : file->lineNumber;
  place->named = file->replay == nullptr;
}

static bool IsDeclared(RunContext* run, const char* name) {
  return run->ifNames.declaring && VariableExists(&run->ifNames.declared, name);
}

// Room for one more tested name; false when memory runs out.
static bool MakeRoomForName(IfNameChecks* checks) {
  if (checks->count < checks->capacity) return true;
  uint32_t capacity = checks->capacity == 0 ? 8 : checks->capacity * 2;
  auto* grown = static_cast<UndeclaredIf*>(
      ResizeMemory(checks->tested, capacity * sizeof(UndeclaredIf), "wox"));
  if (grown == nullptr) return false;
  checks->tested = grown;
  checks->capacity = capacity;
  return true;
}

// In strict mode, the IF's name, unless it is kept or declared already.
static void NoteUndeclaredName(Task* task, const char* name) {
  RunContext* run = task->run;
  IfNameChecks* checks = &run->ifNames;
  if (!IsStrictRun(run) || IsDeclared(run, name)) return;
  for (uint32_t i = 0; i < checks->count; ++i) {
    if (NamesEqual(checks->tested[i].name, name)) return;
  }
  if (std::strlen(name) >= UNDECLARED_NAME_SIZE || !MakeRoomForName(checks)) {
    checks->incomplete = true;
    return;
  }
  UndeclaredIf* kept = &checks->tested[checks->count++];
  StringCopy(kept->name, name, sizeof kept->name);
  KeepPlace(task, &kept->place);
}

void DeclareMacroName(Task* task, const char* name) {
  RunContext* run = task->run;
  IfNameChecks* checks = &run->ifNames;
  if (name == nullptr || !IsStrictRun(run)) return;
  if (!checks->declaring) {
    if (!InitializeVariableStore(&checks->declared)) {
      checks->incomplete = true;
      return;
    }
    checks->declaring = true;
  }
  if (!VariableExists(&checks->declared, name) &&
      !StoreVariable(&checks->declared, name, "", VAR_TYPE_INTERNAL, 0, nullptr, nullptr)) {
    checks->incomplete = true;
  }
}

// The parameter names of a DEF's OPTION text, parted by blanks.
static void DeclareOptionNames(Task* task, const char* option) {
  char* copy = option != nullptr ? DuplicateString(option) : nullptr;
  if (copy == nullptr) {
    if (option != nullptr) task->run->ifNames.incomplete = true;
    return;
  }
  StringTokenizer tokenizer;
  for (char* word = StringFirstToken(&tokenizer, copy, " "); word != nullptr;
       word = StringNextToken(&tokenizer)) {
    DeclareMacroName(task, word);
  }
  FreeMemory(copy, "wox");
}

// Called for every wox markup of a branch or body read past: a markup that
// cannot be SET, BLOCK or DEF by its first letter costs one compare.
void DeclareMarkupNames(Task* task, const Markup* markup) {
  char first = markup->tag != nullptr ? static_cast<char>(markup->tag[0] | 0x20) : '\0';
  if ((first != 's' && first != 'b' && first != 'd') || !IsStrictRun(task->run)) return;
  if (IsMarkupTag(markup, "SET")) {
    for (unsigned i = 0; i < markup->attributeCount; ++i) {
      DeclareMacroName(task, markup->attributes[i].name);
    }
  } else if (IsMarkupTag(markup, "BLOCK")) {
    if (markup->attributeCount > 0) DeclareMacroName(task, markup->attributes[0].name);
  } else if (IsMarkupTag(markup, "DEF")) {
    DeclareMacroName(task, MarkupAttributeValue(markup, "NAME"));
    DeclareOptionNames(task, MarkupAttributeValue(markup, "OPTION"));
  }
}

int EndIfNameChecks(RunContext* run, bool report) {
  IfNameChecks* checks = &run->ifNames;
  int result = 1;
  report = report && !checks->incomplete;
  for (uint32_t i = 0; report && i < checks->count; ++i) {
    const UndeclaredIf* kept = &checks->tested[i];
    if (IsDeclared(run, kept->name)) continue;
    PrintMessageAt(&run->messages, MSG_ERROR, kept->place.file, kept->place.line,
                   "IF tests \"%s\", which nothing in the page's build defines", kept->name);
    result = 0;
  }
  FreeMemory(checks->tested, "wox");
  if (checks->declaring) DestroyVariableStore(&checks->declared);
  *checks = IfNameChecks{nullptr, 0, 0, false, false, {}};
  return result;
}

// Counts the block the IF just read opens and keeps its place while it
// fits, at the line its messages name.
static void OpenBlock(Task* task) {
  RunContext* run = task->run;
  if (run->openBlocks < OPEN_IF_PLACES) KeepPlace(task, &run->openIfs[run->openBlocks]);
  ++run->openBlocks;
}

// Skips to the next ELSE or the block's /IF; the block closes at its /IF.
// The IF's or ELSE's record is not read again: the skip parses into it.
static MarkupResult SkipBranch(Task* task, Markup* markup) {
  int stop = SkipConditionalBlock(task, markup);
  if (stop == SKIP_FAILED) return MARKUP_ERROR;
  if (stop == SKIP_AT_ENDIF) --task->run->openBlocks;
  return DISCARD_MARKUP;
}

MarkupResult HandleConditionalTag(Task* task, Markup* markup, char** /*text*/) {
  bool isIf = IsMarkupTag(markup, "IF");
  if (task->run->openBlocks == 0 && !isIf) {
    PrintMessage(task, MSG_ERROR, task->infile, "conditional block must start with IF tag");
    return MARKUP_ERROR;
  }
  if (isIf) {
    OpenBlock(task);
    int condition = EvaluateCondition(task, markup);
    if (condition < 0) return MARKUP_ERROR;
    return condition ? DISCARD_MARKUP : SkipBranch(task, markup);
  }
  if (IsMarkupTag(markup, "ELSE")) return SkipBranch(task, markup);
  --task->run->openBlocks;
  return DISCARD_MARKUP;
}

MarkupResult HandleIfNotTag(Task* task, Markup* /*markup*/, char** /*text*/) {
  PrintMessage(task, MSG_ERROR, task->infile, "IFNOT tag no longer recognized; use IF NOT instead");
  return MARKUP_ERROR;
}

void EndOpenBlocks(RunContext* run, bool report) {
  unsigned kept = run->openBlocks < OPEN_IF_PLACES ? run->openBlocks : OPEN_IF_PLACES;
  for (unsigned i = 0; report && i < kept; ++i) {
    const IfPlace* opened = &run->openIfs[i];
    MessagePlace place = {opened->file, opened->named ? run->messages.prefix : nullptr,
                          opened->line};
    PrintMessageAtPlace(&run->messages, MSG_WARNING, &place, "IF block opened here is not closed");
  }
  if (report && run->openBlocks > kept) {
    PrintMessageAt(&run->messages, MSG_WARNING, nullptr, 0,
                   "%u more IF blocks nested in those are not closed",
                   static_cast<unsigned>(run->openBlocks - kept));
  }
  run->openBlocks = 0;
}
