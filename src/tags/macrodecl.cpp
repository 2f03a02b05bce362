// BLOCK and DEF declarations. The body is read with the markup reader and
// written back to the macro's file exactly as read, between the delimiters
// of each markup's kind; only tags of the declaration's own form nest.
#include "tags/macrodecl.h"

#include <cstring>

#include "markup/html.h"
#include "markup/reader.h"
#include "markup/textfile.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

struct DeclarationForm {
  const char* word;
  const char* closingTag;
  int16_t type;
};

static constexpr DeclarationForm BLOCK_FORM = {"BLOCK", "/BLOCK", VAR_TYPE_BLOCK_MACRO};
static constexpr DeclarationForm DEF_FORM = {"DEF", "/DEF", VAR_TYPE_DEF_MACRO};

// The directory of temporary files, chosen at the first call of the run.
static const char* tempDirectory = nullptr;

int CreateTempFilename(char* buffer, size_t size) {
  if (tempDirectory == nullptr) {
    tempDirectory = HostGetEnv("TEMP");
    if (tempDirectory == nullptr) tempDirectory = HostGetEnv("TMP");
    if (tempDirectory == nullptr) tempDirectory = ".\\";
  }
  return HostCreateTempFile(tempDirectory, TEMP_FILE_PREFIX, buffer, size);
}

void DeleteMacroFile(const char* /*name*/, const char* value, int16_t /*type*/, uint16_t /*flag*/,
                     void* param) {
  HostRemove(value);
  FreeMemory(param, "wox");
}

// Checks the opening markup and takes the macro's name and OPTION copy.
static int CheckDeclaration(Task* task, Markup* markup, const DeclarationForm* form,
                            const char** name, char** option) {
  *option = nullptr;
  if (form == &BLOCK_FORM) {
    if (markup->attributeCount != 1) {
      PrintMessage(MSG_ERROR, task->infile, "bad BLOCK markup specified");
      return 0;
    }
    *name = markup->attributes[0].name;
    return 1;
  }
  if (markup->attributeCount == 0) {
    PrintMessage(MSG_ERROR, task->infile, "bad DEF markup specified");
    return 0;
  }
  if (!IsAttributeInMarkup(markup, "NAME")) {
    PrintMessage(MSG_ERROR, task->infile, "DEF requires NAME attribute");
    return 0;
  }
  *name = MarkupAttributeValue(markup, "NAME");
  if (*name == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "DEF requires a NAME attribute to have a value");
    return 0;
  }
  // An OPTION written without a value declares no parameters.
  const char* optionValue = MarkupAttributeValue(markup, "OPTION");
  if (optionValue != nullptr) {
    *option = DuplicateString(optionValue);
    if (*option == nullptr) {
      PrintMessage(MSG_ERROR, task->infile, "unable to create OPTION copy for DEF macro");
      return 0;
    }
  }
  return 1;
}

// Copies the body up to the matching closing tag into the macro's file.
static MarkupResult CopyBody(Task* task, TextFile* body, const DeclarationForm* form) {
  unsigned depth = 0;
  for (;;) {
    char* text = nullptr;
    uint16_t kind = 0;
    int read = ReadNextMarkup(task->infile, body, &text, &kind);
    if (read < 0) return MARKUP_ERROR;
    if (read == 0) {
      PrintMessage(MSG_ERROR, task->infile, "EOF encountered before %s macro declaration closed",
                   form->word);
      return MARKUP_ERROR;
    }
    Markup markup;
    if (!PlaintextToMarkup(text, &markup)) {
      PrintMessage(MSG_ERROR, task->infile, "could not process markup (out of memory?)");
      FreeMemory(text, "wox");
      return MARKUP_ERROR;
    }
    if (kind & MARKUP_TYPE_WOX) {
      if (IsMarkupTag(&markup, form->word)) {
        ++depth;
      } else if (IsMarkupTag(&markup, form->closingTag)) {
        if (depth == 0) {
          DestroyMarkupStruct(&markup);
          FreeMemory(text, "wox");
          return DISCARD_MARKUP;
        }
        --depth;
      }
    }
    PutFileChar(body, OpenDelimiterFor(kind));
    PutFileText(body, text, std::strlen(text));
    PutFileChar(body, CloseDelimiterFor(kind));
    DestroyMarkupStruct(&markup);
    FreeMemory(text, "wox");
  }
}

MarkupResult HandleMacroDeclarationTag(Task* task, Markup* markup, char** /*text*/) {
  const DeclarationForm* form = IsMarkupTag(markup, "BLOCK") ? &BLOCK_FORM : &DEF_FORM;
  const char* name = nullptr;
  char* option = nullptr;
  if (!CheckDeclaration(task, markup, form, &name, &option)) return MARKUP_ERROR;
  char tempName[TEMP_NAME_SIZE];
  if (!CreateTempFilename(tempName, sizeof tempName)) {
    PrintMessage(MSG_ERROR, task->infile, "unable to generate temporary filename for %s macro",
                 form->word);
    FreeMemory(option, "wox");
    return MARKUP_ERROR;
  }
  TextFile body;
  if (!OpenFile(tempName, tempName, "w", &body)) {
    PrintMessage(MSG_ERROR, task->infile, "unable to create temporary file \"%s\" for %s macro",
                 tempName, form->word);
    HostRemove(tempName);
    FreeMemory(option, "wox");
    return MARKUP_ERROR;
  }
  char* macroName = DuplicateString(name);
  if (macroName == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "unable to allocate memory for %s macro", form->word);
    FreeMemory(option, "wox");
    CloseFile(&body);
    HostRemove(tempName);
    return MARKUP_ERROR;
  }
  if (!StoreVariable(task->varStore, macroName, tempName, form->type, 0, option, DeleteMacroFile)) {
    PrintMessage(MSG_ERROR, task->infile, "unable to store macro information (out of memory?)");
    FreeMemory(macroName, "wox");
    FreeMemory(option, "wox");
    CloseFile(&body);
    HostRemove(tempName);
    return MARKUP_ERROR;
  }
  FreeMemory(macroName, "wox");
  MarkupResult result = CopyBody(task, &body, form);
  CloseFile(&body);
  return result;
}
