// The task loop and the tag table.
#include "tags/taskloop.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>

#include "markup/expand.h"
#include "markup/html.h"
#include "markup/reader.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/identity.h"
#include "support/msg.h"
#include "support/suballoc.h"
#include "tags/conditional.h"
#include "tags/filetag.h"
#include "tags/imgtag.h"
#include "tags/macrodecl.h"
#include "tags/metatag.h"
#include "tags/mistakes.h"
#include "tags/opttag.h"
#include "tags/prebody.h"
#include "tags/settags.h"
#include "tags/usetag.h"

// Searched in this order; the first row whose kind mask meets the markup's
// kind and whose tag is the markup's tag is taken. The last six keep the
// line ends of scripts, styles and text areas as PRE does.
static constexpr TagEntry TAG_TABLE[] = {
    {"IMG", 1, HandleImgTag},
    {"OPT", 2, HandleOptTag},
    {"FILE", 2, HandleFileTag},
    {"SET", 2, HandleSetTag},
    {"BLOCK", 2, HandleMacroDeclarationTag},
    {"USE", 2, HandleUseTag},
    {"IF", 2, HandleConditionalTag},
    {"/IF", 2, HandleConditionalTag},
    {"IFNOT", 2, HandleIfNotTag},
    {"ELSE", 2, HandleConditionalTag},
    {"/BODY", 1, HandleBodyEndTag},
    {"UNSET", 2, HandleUnsetTag},
    {"PRE", 1, HandlePreTag},
    {"/PRE", 1, HandlePreTag},
    {"ALTTEXT", 2, HandleAltTextTag},
    {"DEF", 2, HandleMacroDeclarationTag},
    {"UNDEF", 2, HandleUndefTag},
    {"SCRIPT", 1, HandlePreTag},
    {"/SCRIPT", 1, HandlePreTag},
    {"STYLE", 1, HandlePreTag},
    {"/STYLE", 1, HandlePreTag},
    {"TEXTAREA", 1, HandlePreTag},
    {"/TEXTAREA", 1, HandlePreTag},
};

// The tag table's names are upper case: a markup's tag can only equal a
// row's when its first character, folded as names compare, is the row's,
// and when it has the row's length. For each first character, the rows that
// start with it, as bits; no two rows hold the same name, so the order in
// which they are tried does not matter.
static constexpr size_t TAG_ROWS = std::size(TAG_TABLE);
static_assert(TAG_ROWS <= 32, "the row sets are 32-bit");

struct TagIndex {
  uint32_t rowsByFirst[256];
  size_t lengths[TAG_ROWS];
};

static constexpr TagIndex TAG_INDEX = [] {
  TagIndex index{};
  for (size_t i = 0; i < TAG_ROWS; ++i) {
    auto first = static_cast<unsigned char>(TAG_TABLE[i].tag[0]);
    index.rowsByFirst[first] |= uint32_t{1} << i;
    if (first >= 'A' && first <= 'Z') index.rowsByFirst[first - 'A' + 'a'] |= uint32_t{1} << i;
    index.lengths[i] = std::char_traits<char>::length(TAG_TABLE[i].tag);
  }
  return index;
}();

// A markup that no row takes is the page's own, unless its tag is a
// mistyped wox tag.
static MarkupResult DispatchTag(Task* task, Markup* markup, uint16_t kind, char** text) {
  if (markup->tag == nullptr) return MARKUP_OKAY;
  uint32_t rows = TAG_INDEX.rowsByFirst[static_cast<unsigned char>(markup->tag[0])];
  if (rows == 0) return CheckUnknownTag(task, markup, kind);
  size_t length = std::strlen(markup->tag);
  for (; rows != 0; rows &= rows - 1) {
    int i = std::countr_zero(rows);
    const TagEntry& entry = TAG_TABLE[i];
    if (TAG_INDEX.lengths[i] == length && (entry.kindMask & kind) != 0 &&
        IsMarkupTag(markup, entry.tag)) {
      return entry.handler(task, markup, text);
    }
  }
  return CheckUnknownTag(task, markup, kind);
}

// What a pass keeps from one markup to the next: the text read, the record
// parsed from it, the buffer its references are expanded in and the text
// rebuilt from the record, each grown to the longest so far and released
// when the pass ends. A nested pass has its own, so the record of the
// markup that made it stays as it was.
struct PassBuffers {
  MarkupText read;
  Markup record;
  Expansion expansion;
  RebuiltText rebuilt;
};

static void OpenPassBuffers(PassBuffers* pass) {
  OpenMarkupText(&pass->read);
  OpenMarkupRecord(&pass->record);
  pass->expansion = Expansion{};
  OpenRebuiltText(&pass->rebuilt);
}

static void ClosePassBuffers(PassBuffers* pass) {
  CloseMarkupText(&pass->read);
  CloseMarkupRecord(&pass->record);
  FreeExpansion(&pass->expansion);
  CloseRebuiltText(&pass->rebuilt);
}

// The markup as the record now stands, between the delimiters of its kind.
static int WriteMarkup(const Task* task, PassBuffers* pass, uint16_t kind) {
  const MarkupSyntax* syntax = &task->run->syntax;
  if (!RebuildMarkupInto(&pass->record, OpenDelimiterFor(syntax, kind),
                         CloseDelimiterFor(syntax, kind), &pass->rebuilt)) {
    return 0;
  }
  PutFileText(task->outfile, pass->rebuilt.text, pass->rebuilt.length);
  return 1;
}

// Carries out the parsed markup; 1 to go on, 0 when the pass fails. A
// handler's text is its own block, released here.
static int CarryOutMarkup(Task* task, PassBuffers* pass, uint16_t kind) {
  Markup* markup = &pass->record;
  // A text without a '$' holds no reference in any of its parts.
  bool references = std::memchr(pass->read.text, '$', pass->read.length) != nullptr;
  if (references && !ExpandMarkupMacrosIn(task, markup, &pass->expansion)) return 0;
  char* text = nullptr;
  MarkupResult result = ProcessMetatag(task, markup);
  if (result == 0) result = DispatchTag(task, markup, kind, &text);
  switch (result) {
    case MARKUP_OKAY:
      FreeMemory(text, "wox");
      if (!WriteMarkup(task, pass, kind)) {
        PrintMessage(task, MSG_ERROR, task->infile,
                     "unable to build plain text from markup (out of memory?)");
        return 0;
      }
      return 1;
    case MARKUP_REPLACED:
      if (text != nullptr) PutFileText(task->outfile, text, std::strlen(text));
      FreeMemory(text, "wox");
      return 1;
    case DISCARD_MARKUP:
      FreeMemory(text, "wox");
      return 1;
    case MARKUP_ERROR:
      FreeMemory(text, "wox");
      return 0;
    default:
      FreeMemory(text, "wox");
      HostPrint("%s: serious internal error\n", PROGRAM_NAME);
      HostExit(1);
  }
}

// Carries out the markup just read; 1 to go on, 0 when the pass fails.
static int ProcessMarkup(Task* task, PassBuffers* pass, uint16_t kind) {
  if (!ParseMarkupInto(&pass->record, pass->read.text, pass->read.length)) {
    PrintMessage(task, MSG_ERROR, task->infile, "could not parse markup tag (out of memory?)");
    return 0;
  }
  int result = CarryOutMarkup(task, pass, kind);
  ClearMarkupRecord(&pass->record);
  return result;
}

// The references the reader kept in the text before a markup are looked up
// before the markup is carried out; those it met while a handler read on
// (a body, a branch) are the replay's or no text of the page.
static int RunPass(Task* task, PassBuffers* pass) {
  TextReferences* references = &task->run->textReferences;
  for (;;) {
    uint16_t kind = 0;
    int read = ReadMarkupInto(task->run, task->infile, task->outfile, &pass->read, &kind);
    if (read < 0) return 0;
    if (references->count != 0 && !CheckTextReferences(task)) return 0;
    if (read == 0) return 1;
    if (!ProcessMarkup(task, pass, kind)) return 0;
    references->count = 0;
  }
}

// The buffers of the nested passes of an outermost pass, one set for each
// depth: a page that replays a block ten thousand times reads them all
// into the same buffers. Released when the outermost pass ends.
constexpr unsigned KEPT_PASS_DEPTH = 8;

struct KeptPasses {
  PassBuffers passes[KEPT_PASS_DEPTH];
  bool opened[KEPT_PASS_DEPTH];
  bool inUse[KEPT_PASS_DEPTH];
};

static int RunOutermostPass(Task* task) {
  KeptPasses kept;
  for (unsigned d = 0; d < KEPT_PASS_DEPTH; ++d) kept.opened[d] = kept.inUse[d] = false;
  task->keptPasses = &kept;
  PassBuffers pass;
  OpenPassBuffers(&pass);
  int result = RunPass(task, &pass);
  ClosePassBuffers(&pass);
  task->keptPasses = nullptr;
  for (unsigned d = 0; d < KEPT_PASS_DEPTH; ++d) {
    if (kept.opened[d]) ClosePassBuffers(&kept.passes[d]);
  }
  return result;
}

// The buffers a nested pass at its depth uses, kept by its outermost pass;
// none when there are none to keep (it then has its own).
static PassBuffers* TakeKeptPass(Task* task) {
  KeptPasses* kept = task->outermost != nullptr ? task->outermost->keptPasses : nullptr;
  unsigned depth = task->depth;
  if (kept == nullptr || depth >= KEPT_PASS_DEPTH || kept->inUse[depth]) return nullptr;
  if (!kept->opened[depth]) {
    OpenPassBuffers(&kept->passes[depth]);
    kept->opened[depth] = true;
  }
  kept->inUse[depth] = true;
  return &kept->passes[depth];
}

int ProcessTask(Task* task) {
  if (task->depth == 0) return RunOutermostPass(task);
  if (PassBuffers* kept = TakeKeptPass(task)) {
    int result = RunPass(task, kept);
    task->outermost->keptPasses->inUse[task->depth] = false;
    return result;
  }
  PassBuffers pass;
  OpenPassBuffers(&pass);
  int result = RunPass(task, &pass);
  ClosePassBuffers(&pass);
  return result;
}

int ProcessNestedTask(Task* parent, Task* child, const char* what) {
  Task* outermost = parent->outermost != nullptr ? parent->outermost : parent;
  // Each markup of an outermost pass starts its own count.
  if (parent->depth == 0) outermost->nestedPasses = 0;
  if (parent->depth >= MAX_NESTED_PASSES) {
    PrintMessage(parent, MSG_ERROR, parent->infile,
                 "%s nested more than %u passes deep (does it use or include itself?)", what,
                 MAX_NESTED_PASSES);
    return 0;
  }
  if (++outermost->nestedPasses > MAX_PASSES_UNDER_ONE_MARKUP) {
    PrintMessage(parent, MSG_ERROR, parent->infile,
                 "%s makes more than %u nested passes for one markup (does it use itself?)", what,
                 MAX_PASSES_UNDER_ONE_MARKUP);
    return 0;
  }
  return ProcessTask(child);
}
