// BLOCK and DEF declarations. The body is read with the markup reader and
// kept in memory exactly as read,
// between the delimiters of each markup's kind; only tags of the
// declaration's own form nest.
#include "tags/macrodecl.h"

#include <cstring>

#include "markup/html.h"
#include "markup/reader.h"
#include "markup/strict.h"
#include "markup/tempname.h"
#include "markup/textfile.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/conditional.h"
#include "tags/elements.h"
#include "vars/varstore.h"

struct DeclarationForm {
  const char* word;
  const char* closingTag;
  int16_t type;
};

static constexpr DeclarationForm BLOCK_FORM = {"BLOCK", "/BLOCK", VAR_TYPE_BLOCK_MACRO};
static constexpr DeclarationForm DEF_FORM = {"DEF", "/DEF", VAR_TYPE_DEF_MACRO};

void RetainMacroBody(MacroBody* body) {
  if (body != nullptr) ++body->references;
}

void ReleaseMacroBody(MacroBody* body) {
  if (body != nullptr && --body->references == 0) FreeMemory(body, "wox");
}

void DeleteStoredMacro(const char* /*name*/, const char* /*value*/, int16_t /*type*/,
                       uint16_t /*flag*/, void* param) {
  auto* macro = static_cast<StoredMacro*>(param);
  if (macro == nullptr) return;
  ReleaseMacroBody(macro->body);
  FreeMemory(macro->option, "wox");
  FreeMemory(macro, "wox");
}

MacroBody* StoredMacroBody(const void* param) {
  return param != nullptr ? static_cast<const StoredMacro*>(param)->body : nullptr;
}

const char* StoredMacroOption(const void* param) {
  return param != nullptr ? static_cast<const StoredMacro*>(param)->option : nullptr;
}

// A metatag named as an HTML element replaces every such element of the
// pages, which is seldom meant: said once in the run for each element, or
// in strict mode an error at every such DEF. 0 when the DEF must fail.
static int CheckReplacedElement(Task* task, const char* name) {
  int index = HtmlElementIndex(name);
  if (index < 0) return 1;
  if (IsStrictRun(task->run)) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "metatag \"%s\" replaces every <%s> element of the pages", name, name);
    return 0;
  }
  uint64_t bit = uint64_t{1} << (index % 64);
  uint64_t* word = &task->run->replacedElements[index / 64];
  if (*word & bit) return 1;
  *word |= bit;
  PrintMessage(task, MSG_WARNING, task->infile,
               "metatag \"%s\" replaces every <%s> element of the pages", name, name);
  return 1;
}

// Checks the opening markup and takes the macro's name and OPTION copy.
static int CheckDeclaration(Task* task, Markup* markup, const DeclarationForm* form,
                            const char** name, char** option) {
  *option = nullptr;
  if (form == &BLOCK_FORM) {
    if (markup->attributeCount != 1) {
      PrintMessage(task, MSG_ERROR, task->infile, "bad BLOCK markup specified");
      return 0;
    }
    *name = markup->attributes[0].name;
    return 1;
  }
  if (markup->attributeCount == 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "bad DEF markup specified");
    return 0;
  }
  if (!IsAttributeInMarkup(markup, "NAME")) {
    PrintMessage(task, MSG_ERROR, task->infile, "DEF requires NAME attribute");
    return 0;
  }
  *name = MarkupAttributeValue(markup, "NAME");
  if (*name == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "DEF requires a NAME attribute to have a value");
    return 0;
  }
  // An OPTION written without a value declares no parameters.
  const char* optionValue = MarkupAttributeValue(markup, "OPTION");
  if (optionValue != nullptr) {
    *option = DuplicateString(optionValue);
    if (*option == nullptr) {
      PrintMessage(task, MSG_ERROR, task->infile, "unable to create OPTION copy for DEF macro");
      return 0;
    }
  }
  return 1;
}

// Whether a markup of the body needs its parse: only a wox markup counts,
// for what strict mode notes it declares (no markup of a body changes the
// mode), or as the form's opening or closing tag.
static bool MayCloseBody(bool strict, const DeclarationForm* form, uint16_t kind,
                         const char* text) {
  if ((kind & MARKUP_TYPE_WOX) == 0) return false;
  return strict || MayBeTagged(text, form->word) || MayBeTagged(text, form->closingTag);
}

// Copies the body up to the matching closing tag into the body's memory
// output; each markup is read into the one buffer and parsed into the one
// record, whose blocks serve them all.
static MarkupResult CopyBodyWith(Task* task, TextFile* body, const DeclarationForm* form,
                                 MarkupText* read, Markup* markup) {
  unsigned depth = 0;
  bool strict = IsStrictRun(task->run);
  for (;;) {
    uint16_t kind = 0;
    int got = ReadMarkupInto(task->run, task->infile, body, read, &kind);
    if (got < 0) return MARKUP_ERROR;
    if (got == 0) {
      PrintMessage(task, MSG_ERROR, task->infile,
                   "EOF encountered before %s macro declaration closed", form->word);
      return MARKUP_ERROR;
    }
    if (MayCloseBody(strict, form, kind, read->text)) {
      if (!ParseMarkupInto(markup, read->text, read->length)) {
        PrintMessage(task, MSG_ERROR, task->infile, "could not process markup (out of memory?)");
        return MARKUP_ERROR;
      }
      // What the body declares counts whether it is replayed or not.
      DeclareMarkupNames(task, markup);
      if (IsMarkupTag(markup, form->word)) {
        ++depth;
      } else if (IsMarkupTag(markup, form->closingTag)) {
        if (depth == 0) return DISCARD_MARKUP;
        --depth;
      }
    }
    PutFileBetween(body, OpenDelimiterFor(&task->run->syntax, kind), read->text, read->length,
                   CloseDelimiterFor(&task->run->syntax, kind), read->lineEnds);
  }
}

// The markups of the body are parsed into the declaration's own record,
// of no more use once the macro is stored.
static MarkupResult CopyBody(Task* task, TextFile* body, const DeclarationForm* form,
                             Markup* record) {
  MarkupText read;
  OpenMarkupText(&read);
  MarkupResult result = CopyBodyWith(task, body, form, &read, record);
  CloseMarkupText(&read);
  return result;
}

// Where a body was declared: the tag's place and the line there that the
// body's first line is. The body ends where its closing tag starts, which
// is its last line: counted back from there, the first is found whether
// the body began on the tag's own line or (the line end after a tag alone
// on its line being dropped) on the next. In a body whose own place is
// not known, nothing is.
struct BodyPlace {
  MessagePlace declared;
  uint32_t bodyLine;
};

static BodyPlace FindDeclaration(const Task* task) {
  const TextFile* file = task->infile;
  BodyPlace place = {FileLinePlace(&task->run->messages, file, FileMessageLine(file)), 0};
  if (place.declared.prefix == nullptr) place.declared = {nullptr, nullptr, 0};
  return place;
}

static void FindBodyStart(const Task* task, const TextFile* body, BodyPlace* place) {
  if (place->declared.name == nullptr) return;
  const TextFile* file = task->infile;
  uint32_t last = FileLinePlace(&task->run->messages, file, FileMessageLine(file)).line;
  uint32_t lines = body->lineNumber;  // the body's lines so far, from 1
  place->bodyLine = last >= lines ? last - lines + 1 : 0;
}

static size_t PlaceTextSize(const char* text) {
  return text != nullptr ? std::strlen(text) + 1 : 0;
}

// Copies the text to the room and points at the copy; none stays none.
static const char* KeepPlaceText(const char* text, char** room) {
  if (text == nullptr) return nullptr;
  size_t size = std::strlen(text) + 1;
  std::memcpy(*room, text, size);
  const char* kept = *room;
  *room += size;
  return kept;
}

// A copy of the body's bytes as its file holds them, of the names of its
// place and of its own file name, owned by the macro; none when memory runs
// out.
static MacroBody* KeepBody(TextFile* file, const BodyPlace* place) {
  size_t length = 0;
  const char* bytes = KeptFileText(file, &length);
  if (bytes == nullptr) return nullptr;
  size_t names = PlaceTextSize(place->declared.name) + PlaceTextSize(place->declared.prefix) +
                 PlaceTextSize(file->filename);
  auto* body = static_cast<MacroBody*>(AllocMemory(sizeof(MacroBody) + length + names, "wox"));
  if (body == nullptr) return nullptr;
  body->references = 1;
  body->length = length;
  if (length > 0) std::memcpy(body + 1, bytes, length);
  char* room = reinterpret_cast<char*>(body + 1) + length;
  body->declared.name = KeepPlaceText(place->declared.name, &room);
  body->declared.prefix = KeepPlaceText(place->declared.prefix, &room);
  body->declared.line = place->declared.line;
  body->bodyLine = place->bodyLine;
  body->filename = KeepPlaceText(file->filename, &room);
  return body;
}

// Copies the body into memory, where replays read it, and checks that all
// of it was kept: a body cut short would replay as a shorter one.
static MarkupResult WriteBody(Task* task, TextFile* file, StoredMacro* macro,
                              const DeclarationForm* form, Markup* record) {
  BodyPlace place = FindDeclaration(task);
  MarkupResult result = CopyBody(task, file, form, record);
  FindBodyStart(task, file, &place);
  macro->body = CheckFileWrites(file) == 0 ? KeepBody(file, &place) : nullptr;
  if (macro->body == nullptr && result != MARKUP_ERROR) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for %s macro",
                 form->word);
    result = MARKUP_ERROR;
  }
  CloseFile(file);
  return result;
}

// Stores the macro with its record (the OPTION copy, owned by the variable
// from then on); none when it cannot be, with nothing held.
static StoredMacro* StoreMacro(Task* task, const char* name, const char* tempName, char* option,
                               const DeclarationForm* form) {
  // The name stays in the record, whatever the macro it replaces releases.
  auto* macro = static_cast<StoredMacro*>(AllocMemory(sizeof(StoredMacro), "wox"));
  if (macro == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for %s macro",
                 form->word);
    FreeMemory(option, "wox");
    return nullptr;
  }
  macro->body = nullptr;
  macro->option = option;
  int stored =
      StoreVariable(task->varStore, name, tempName, form->type, 0, macro, DeleteStoredMacro);
  if (stored && form->type == VAR_TYPE_DEF_MACRO) task->run->metatagNames |= MetatagNameBit(name);
  if (!stored) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "unable to store macro information (out of memory?)");
    FreeMemory(option, "wox");
    FreeMemory(macro, "wox");
    return nullptr;
  }
  return macro;
}

MarkupResult HandleMacroDeclarationTag(Task* task, Markup* markup, char** /*text*/) {
  const DeclarationForm* form = IsMarkupTag(markup, "BLOCK") ? &BLOCK_FORM : &DEF_FORM;
  const char* name = nullptr;
  char* option = nullptr;
  if (!CheckDeclaration(task, markup, form, &name, &option)) return MARKUP_ERROR;
  if (form == &DEF_FORM && !CheckReplacedElement(task, name)) {
    FreeMemory(option, "wox");
    return MARKUP_ERROR;
  }
  DeclareMarkupNames(task, markup);
  char tempName[TEMP_NAME_SIZE];
  // The name a body goes by, the macro's value: of the temporary-file
  // form, but no file is made for it, since replays read the body from
  // memory.
  if (!MakeTempName(task->run, tempName, sizeof tempName)) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "unable to generate temporary filename for %s macro", form->word);
    FreeMemory(option, "wox");
    return MARKUP_ERROR;
  }
  TextFile body;
  if (!OpenMemoryOutput(tempName, &body)) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to allocate memory for %s macro",
                 form->word);
    FreeMemory(option, "wox");
    return MARKUP_ERROR;
  }
  // The body is read where the page stands: in a script, its text is raw.
  body.html = task->outfile->html;
  StoredMacro* macro = StoreMacro(task, name, tempName, option, form);
  if (macro == nullptr) {
    CloseFile(&body);
    return MARKUP_ERROR;
  }
  return WriteBody(task, &body, macro, form, markup);
}
