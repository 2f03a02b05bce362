// The task loop and the tag table.
#include "tags/taskloop.h"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "markup/expand.h"
#include "markup/html.h"
#include "markup/reader.h"
#include "markup/textfile.h"
#include "platform/console.h"
#include "platform/host.h"
#include "support/identity.h"
#include "support/msg.h"
#include "support/strings.h"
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
// kind and whose tag is the markup's tag is taken. Six keep the line ends
// of scripts, styles and text areas as PRE does; PRE and CODE are program
// text, where no reference in the text is looked at.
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
    {"PRE", 1, HandleSampleStartTag},
    {"/PRE", 1, HandleSampleEndTag},
    {"ALTTEXT", 2, HandleAltTextTag},
    {"DEF", 2, HandleMacroDeclarationTag},
    {"UNDEF", 2, HandleUndefTag},
    {"SCRIPT", 1, HandlePreTag},
    {"/SCRIPT", 1, HandlePreTag},
    {"STYLE", 1, HandlePreTag},
    {"/STYLE", 1, HandlePreTag},
    {"TEXTAREA", 1, HandlePreTag},
    {"/TEXTAREA", 1, HandlePreTag},
    {"CODE", 1, HandleSampleStartTag},
    {"/CODE", 1, HandleSampleEndTag},
};

// The tag table's names are upper case: a markup's tag can only equal a
// row's when its first and last characters, folded as names compare, are
// the row's, and when it has the row's length. For each first character,
// each last one and each length, the rows that have it, as bits; no two
// rows hold the same name, so the order in which they are tried does not
// matter. Most tags (p, a, td, span) meet no row at all.
static constexpr size_t TAG_ROWS = std::size(TAG_TABLE);
static_assert(TAG_ROWS <= 32, "the row sets are 32-bit");
constexpr size_t INDEXED_LENGTHS = 16;  // longer than the longest row

struct TagIndex {
  uint32_t rowsByFirst[256];
  uint32_t rowsByLast[256];
  uint32_t rowsByLength[INDEXED_LENGTHS];
};

static constexpr TagIndex TAG_INDEX = [] {
  TagIndex index{};
  for (size_t i = 0; i < TAG_ROWS; ++i) {
    const char* tag = TAG_TABLE[i].tag;
    size_t length = std::char_traits<char>::length(tag);
    uint32_t bit = uint32_t{1} << i;
    MarkFoldedCharacter(index.rowsByFirst, tag[0], bit);
    MarkFoldedCharacter(index.rowsByLast, tag[length - 1], bit);
    index.rowsByLength[length] |= bit;
  }
  return index;
}();
static_assert(TAG_INDEX.rowsByLength[INDEXED_LENGTHS - 1] == 0, "every row is indexed");

// A tag that no row takes may be a mistyped wox tag only if, after a
// closing tag's '/', it is within one character of the length of a wox
// tag's name (a row of the wox kind alone) and begins or ends as that name
// does (or, two characters long, swaps them). Three characters or longer,
// one that begins as the name does has the name's second or third
// character as its own second or third (the edit is past them, or moved
// them by one), and one that ends as it does has the same near its end. A
// few table look-ups keep the tags of nearly every page (p, td, span,
// code, div) from the check.
constexpr size_t LOOKALIKE_LENGTHS = 10;

struct LookalikeIndex {
  uint32_t byLength[LOOKALIKE_LENGTHS];
  uint32_t byFirst[256];
  uint32_t byLast[256];
  uint32_t bySecondOrThird[256];         // the name's second or third character
  uint32_t bySecondOrThirdFromEnd[256];  // the same from its end
};

static constexpr LookalikeIndex LOOKALIKE_INDEX = [] {
  LookalikeIndex index{};
  for (size_t i = 0; i < TAG_ROWS; ++i) {
    if (TAG_TABLE[i].kindMask != MARKUP_TYPE_WOX) continue;
    const char* name = TAG_TABLE[i].tag + (TAG_TABLE[i].tag[0] == '/' ? 1 : 0);
    size_t length = std::char_traits<char>::length(name);
    uint32_t bit = uint32_t{1} << i;
    for (size_t n = length - 1; n <= length + 1 && n < LOOKALIKE_LENGTHS; ++n) {
      index.byLength[n] |= bit;
    }
    MarkFoldedCharacter(index.byFirst, name[0], bit);
    MarkFoldedCharacter(index.byLast, name[length - 1], bit);
    for (size_t k = 1; k <= 2 && k < length; ++k) {
      MarkFoldedCharacter(index.bySecondOrThird, name[k], bit);
      MarkFoldedCharacter(index.bySecondOrThirdFromEnd, name[length - 1 - k], bit);
    }
  }
  return index;
}();

static inline bool MayResembleWoxTag(const char* tag, size_t length) {
  if (tag[0] == '/') {
    ++tag;
    --length;
  }
  uint32_t lengthRows = length < LOOKALIKE_LENGTHS ? LOOKALIKE_INDEX.byLength[length] : 0;
  if (lengthRows == 0) return false;
  const LookalikeIndex& index = LOOKALIKE_INDEX;
  auto at = [tag](size_t i) { return static_cast<unsigned char>(tag[i]); };
  uint32_t begins = index.byFirst[at(0)];
  uint32_t ends = index.byLast[at(length - 1)];
  if (length >= 3) {
    begins &= index.bySecondOrThird[at(1)] | index.bySecondOrThird[at(2)];
    ends &=
        index.bySecondOrThirdFromEnd[at(length - 2)] | index.bySecondOrThirdFromEnd[at(length - 3)];
  }
  uint32_t rows = begins | ends;
  if (length == 2) rows |= index.byFirst[at(1)] & index.byLast[at(0)];
  return (rows & lengthRows) != 0;
}

// The rows whose tag a tag of this length (at least one) may be.
static uint32_t CandidateRows(const char* tag, size_t length) {
  uint32_t rows = length < INDEXED_LENGTHS ? TAG_INDEX.rowsByLength[length] : 0;
  rows &= TAG_INDEX.rowsByFirst[static_cast<unsigned char>(tag[0])];
  return rows & TAG_INDEX.rowsByLast[static_cast<unsigned char>(tag[length - 1])];
}

// The row that takes a tag of this length (at least one) and kind, among
// the candidate rows; TAG_ROWS when none does.
static size_t RowTaking(const char* tag, size_t length, uint16_t kind, uint32_t rows) {
  for (; rows != 0; rows &= rows - 1) {
    // The row has the tag's length and its first and last characters (a
    // row is two characters or longer): the characters between decide.
    auto row = static_cast<size_t>(std::countr_zero(rows));
    const TagEntry& entry = TAG_TABLE[row];
    if ((entry.kindMask & kind) != 0 && NamesEqualN(tag + 1, entry.tag + 1, length - 2)) {
      return row;
    }
  }
  return TAG_ROWS;
}

// A markup that no row takes is the page's own, unless its tag is a
// mistyped wox tag.
static MarkupResult DispatchTag(Task* task, Markup* markup, uint16_t kind, char** text) {
  const char* tag = markup->tag;
  if (tag == nullptr) return MARKUP_OKAY;
  size_t length = std::strlen(tag);
  if (length == 0) return MARKUP_OKAY;
  size_t row = RowTaking(tag, length, kind, CandidateRows(tag, length));
  if (row != TAG_ROWS) return TAG_TABLE[row].handler(task, markup, text);
  if (!MayResembleWoxTag(markup->tag, length)) return MARKUP_OKAY;
  return CheckUnknownTag(task, markup, kind, length);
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
// Most markups are the page's own, left as parsed from a text that their
// record rebuilds into: that text is written as it was read, from the
// reader's buffer.
static int WriteMarkup(const Task* task, PassBuffers* pass, uint16_t kind) {
  const MarkupSyntax* syntax = &task->run->syntax;
  char open = OpenDelimiterFor(syntax, kind);
  char close = CloseDelimiterFor(syntax, kind);
  const MarkupText* read = &pass->read;
  if (pass->record.asRead) {
    PutFileBetween(task->outfile, open, read->text, read->length, close, read->lineEnds);
    return 1;
  }
  if (!RebuildMarkupInto(&pass->record, open, close, &pass->rebuilt)) return 0;
  PutFileText(task->outfile, pass->rebuilt.text, pass->rebuilt.length);
  return 1;
}

// Carries out the parsed markup; 1 to go on, 0 when the pass fails. A
// handler's text is its own block, released here.
static int CarryOutMarkup(Task* task, PassBuffers* pass, uint16_t kind) {
  Markup* markup = &pass->record;
  // A text without a '$' holds no reference in any of its parts; the
  // reader noted whether it met one.
  if (pass->read.dollar && !ExpandMarkupMacrosIn(task, markup, &pass->expansion)) return 0;
  char* text = nullptr;
  // A run without a DEF has no metatag to look for.
  MarkupResult result =
      task->run->metatagNames != 0 ? ProcessMetatag(task, markup) : static_cast<MarkupResult>(0);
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

// Whether a DEF may have the tag's name: the run's metatag names hold its
// bit. The name is ended where it stands for the look, then given back
// its next character.
static bool MayBeMetatag(const Task* task, char* text, size_t tagLength) {
  uint64_t names = task->run->metatagNames;
  if (names == 0) return false;
  char next = text[tagLength];
  text[tagLength] = '\0';
  uint64_t bit = MetatagNameBit(text);
  text[tagLength] = next;
  return (names & bit) != 0;
}

// The rows of CODE and /CODE: their handler only counts the elements of
// program text open (PRE's, which shares it, does more under CONDENSE).
static constexpr size_t RowNamed(const char* tag) {
  for (size_t i = 0; i < TAG_ROWS; ++i) {
    if (std::string_view(TAG_TABLE[i].tag) == tag) return i;
  }
  return TAG_ROWS;
}
constexpr size_t CODE_ROW = RowNamed("CODE");
constexpr size_t CODE_END_ROW = RowNamed("/CODE");
static_assert(CODE_ROW < TAG_ROWS && CODE_END_ROW < TAG_ROWS, "both are rows");

// How a markup that rows of the table may take changes the program text
// open, when it is CODE (1) or /CODE (-1), as their handler would change
// it; 0 for any other, whose row's handler must see it.
static int SampleStepOf(const char* tag, size_t length, uint16_t kind, uint32_t rows) {
  constexpr uint32_t CODE_ROWS = uint32_t{1} << CODE_ROW | uint32_t{1} << CODE_END_ROW;
  if ((rows & ~CODE_ROWS) != 0) return 0;
  size_t row = RowTaking(tag, length, kind, rows);
  if (row == CODE_ROW) return 1;
  return row == CODE_END_ROW ? -1 : 0;
}

// Whether CheckUnknownTag would say something of a tag that no row takes:
// the table look-ups turn most tags away, and the few that pass them are
// measured as it measures them, so that those it would pass in silence
// are written back as read here too.
static bool ResemblesWoxTag(const char* tag, size_t length, uint16_t kind) {
  return MayResembleWoxTag(tag, length) && (kind & MARKUP_TYPE_WOX) != 0 &&
         ResembledWoxTag(tag, length) != nullptr;
}

// Most markups of a page are plain HTML that nothing of wox's wants: no
// reference in the text, no metatag and no row of the tag table of its
// name, no likeness to a wox tag. Such a markup, when its parse would
// rebuild it into the very text read, is that text, written back with no
// record parsed: what CarryOutMarkup would do with it, for its tag name's
// look-ups and one scan. So is a CODE or /CODE, whose handler only counts
// the program text open. 1 when it was written so. Inlined into the
// reader's offer, which every markup of a page passes.
[[gnu::always_inline]] static inline int WritePlainMarkup(const Task* task, PassBuffers* pass,
                                                          uint16_t kind) {
  MarkupText* read = &pass->read;
  if (read->dollar) return 0;
  // A text that is all name (most are: td, /span, br/) is as read.
  bool allName = read->nameLength == read->length;
  size_t tagLength = allName ? read->length : ParsedTagLength(read->text, read->nameLength);
  if (tagLength == 0) return 0;
  uint32_t rows = CandidateRows(read->text, tagLength);
  int sampleStep = rows != 0 ? SampleStepOf(read->text, tagLength, kind, rows) : 0;
  if ((rows != 0 && sampleStep == 0) ||
      (rows == 0 && ResemblesWoxTag(read->text, tagLength, kind)) ||
      MayBeMetatag(task, read->text, tagLength) ||
      (!allName && !RebuildsAsRead(read->text, tagLength))) {
    return 0;
  }
  StepProgramText(&task->outfile->html, sampleStep);
  const MarkupSyntax* syntax = &task->run->syntax;
  PutFileBetween(task->outfile, OpenDelimiterFor(syntax, kind), read->text, read->length,
                 CloseDelimiterFor(syntax, kind), read->lineEnds);
  return 1;
}

// Carries out the markup just read; 1 to go on, 0 when the pass fails.
// `refused`: the reader offered it to WritePlainMarkup, which left it.
static int ProcessMarkup(Task* task, PassBuffers* pass, uint16_t kind, bool refused) {
  if (!refused && WritePlainMarkup(task, pass, kind)) return 1;
  if (!ParseMarkupInto(&pass->record, pass->read.text, pass->read.length)) {
    PrintMessage(task, MSG_ERROR, task->infile, "could not parse markup tag (out of memory?)");
    return 0;
  }
  int result = CarryOutMarkup(task, pass, kind);
  ClearMarkupRecord(&pass->record);
  return result;
}

// At the end of an input: what text mode took from it without a trace in
// the output, said where the author can find it.
static void ReportTextNotes(Task* task) {
  uint8_t notes = HostTextNotes(task->infile->stream);
  if (notes & HOST_TEXT_LONE_RETURN) {
    // About the whole file: given as its first line.
    uint32_t markupLine = task->infile->markupLine;
    task->infile->markupLine = 1;
    PrintMessage(task, MSG_WARNING, task->infile,
                 "carriage returns without line feeds (old Mac line ends) are dropped, "
                 "so the lines they end are read as one: convert them with mac2unix");
    task->infile->markupLine = markupLine;
  }
  if (notes & HOST_TEXT_CUT_BY_CONTROL_Z) {
    PrintMessage(task, MSG_WARNING, task->infile,
                 "a Ctrl-Z character ends the text here; what follows it is not read");
  }
}

// What the reader offers each markup to: a plain one is written back
// there, and the reader goes on without handing it over.
// WritePlainMarkup has no effect when it leaves a markup: the markup it
// last left need not be offered to it again.
struct PlainMarkupTaker {
  const Task* task;
  PassBuffers* pass;
  bool refused;  // the last markup offered was left
};

static int TakePlainMarkup(void* context, uint16_t kind) {
  auto* taker = static_cast<PlainMarkupTaker*>(context);
  taker->refused = !WritePlainMarkup(taker->task, taker->pass, kind);
  return taker->refused ? 0 : 1;
}

// The references the reader kept in the text before a markup are looked up
// before the markup is carried out; those it met while a handler read on
// (a body, a branch) are the replay's or no text of the page.
static int RunPass(Task* task, PassBuffers* pass) {
  TextReferences* references = &task->run->textReferences;
  PlainMarkupTaker plain{task, pass, false};
  const MarkupTaker taker{TakePlainMarkup, &plain};
  for (;;) {
    uint16_t kind = 0;
    plain.refused = false;
    int read = ReadMarkupPast(task->run, task->infile, task->outfile, &pass->read, &kind, &taker);
    if (read < 0) return 0;
    if (references->count != 0 && !CheckTextReferences(task)) return 0;
    if (read == 0) {
      if (HostTextNotes(task->infile->stream) != 0) ReportTextNotes(task);
      return 1;
    }
    if (!ProcessMarkup(task, pass, kind, plain.refused)) return 0;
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
