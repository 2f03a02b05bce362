// Conditionals.
#include "tags/conditional.h"

#include <cstring>

#include "markup/html.h"
#include "markup/reader.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

int SkipConditionalBlock(Task* task) {
  TextFile* input = task->infile;
  // Skipped text is read where the page stands (in a script, as raw
  // text), and what it skips changes nothing there.
  input->html = task->outfile->html;
  unsigned nesting = 0;
  for (;;) {
    char* text = nullptr;
    uint16_t kind = 0;
    int read = ReadNextMarkup(task->run, input, nullptr, &text, &kind);
    if (read < 0) return SKIP_FAILED;
    if (read == 0) {
      PrintMessage(task, MSG_ERROR, input, "EOF encountered before conditional closed");
      return SKIP_FAILED;
    }
    Markup markup;
    int parsed = PlaintextToMarkup(text, &markup);
    FreeMemory(text, "wox");
    if (!parsed) {
      PrintMessage(task, MSG_ERROR, input, "could not parse markup tag (out of memory?)");
      return SKIP_FAILED;
    }
    int stop = 0;
    if (IsMarkupTag(&markup, "IF")) {
      ++nesting;
    } else if (IsMarkupTag(&markup, "/IF")) {
      if (nesting == 0)
        stop = SKIP_AT_ENDIF;
      else
        --nesting;
    } else if (IsMarkupTag(&markup, "ELSE") && nesting == 0) {
      stop = SKIP_AT_ELSE;
    }
    DestroyMarkupStruct(&markup);
    if (stop) return stop;
  }
}

// A bare name is true when anything of that name is visible; name=value only
// for a SET macro whose text is exactly the value.
static int TestAttribute(Task* task, const MarkupAttribute* attribute) {
  if (attribute->value == nullptr) return VariableExists(task->varStore, attribute->name);
  if (GetVariableType(task->varStore, attribute->name) != VAR_TYPE_SET_MACRO) return 0;
  return std::strcmp(GetVariableValue(task->varStore, attribute->name), attribute->value) == 0;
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
    StringCopy(buffer, name, OPEN_IF_NAME_SIZE);
    return;
  }
  size_t mark = std::strlen(CUT_MARK);
  std::memcpy(buffer, CUT_MARK, mark);
  StringCopy(buffer + mark, name + length - (OPEN_IF_NAME_SIZE - 1 - mark),
             OPEN_IF_NAME_SIZE - mark);
}

// Counts the block the IF just read opens and keeps its place while it
// fits, at the line its messages name.
static void OpenBlock(Task* task) {
  RunContext* run = task->run;
  if (run->openBlocks < OPEN_IF_PLACES) {
    const TextFile* file = task->infile;
    IfPlace* place = &run->openIfs[run->openBlocks];
    KeepPlaceName(place->file, file->name != nullptr ? file->name : "");
    place->line = file->markupLine != 0 ? file->markupLine : file->lineNumber;
    place->named = file->replay == nullptr;
  }
  ++run->openBlocks;
}

// Skips to the next ELSE or the block's /IF; the block closes at its /IF.
static MarkupResult SkipBranch(Task* task) {
  int stop = SkipConditionalBlock(task);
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
    return condition ? DISCARD_MARKUP : SkipBranch(task);
  }
  if (IsMarkupTag(markup, "ELSE")) return SkipBranch(task);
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
