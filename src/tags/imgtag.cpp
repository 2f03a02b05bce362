// IMG and ALTTEXT. Image problems are warnings: the tag is written back
// without what could not be had, and processing goes on.
#include "tags/imgtag.h"

#include <cstdio>

#include "image/image.h"
#include "markup/html.h"
#include "options/option.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

// None outside a file job (the WOXDEF default file's pass).
static VarStore* altTextStore = nullptr;

void SetAltTextStore(VarStore* store) { altTextStore = store; }

// Adds ALT from the store, looked up by the file-name part of SRC.
static int AddAltText(Task* task, Markup* markup, const char* source) {
  char* copy = DuplicateString(source);
  if (copy == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "out of memory processing IMG tag");
    return 0;
  }
  const char* filename = FindFilename(copy);
  const char* text = altTextStore != nullptr ? GetVariableValue(altTextStore, filename) : nullptr;
  if (text != nullptr) {
    AddAttributeToMarkup(markup, "ALT", text, 1);
    PrintMessage(MSG_INFO, task->infile, "ALT text \"%s\" added to IMG \"%s\"", text, source);
  }
  FreeMemory(copy, "wox");
  return 1;
}

static void AddImageSize(Task* task, Markup* markup, const char* source) {
  ImageFile image;
  if (!OpenImageFile(source, &image)) {
    PrintMessage(MSG_WARNING, task->infile, "unable to open image file \"%s\"", source);
    return;
  }
  uint16_t width = 0;
  uint16_t height = 0;
  int known = GetImageDimensions(&image, &width, &height);
  CloseImageFile(&image);
  if (!known) {
    PrintMessage(MSG_WARNING, task->infile, "unable to determine image file \"%s\" dimensions",
                 source);
    return;
  }
  char number[8];
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(width));
  AddAttributeToMarkup(markup, "WIDTH", number, 1);
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(height));
  AddAttributeToMarkup(markup, "HEIGHT", number, 1);
  PrintMessage(MSG_INFO, task->outfile, "image file \"%s\" dimensions (%u x %u) added", source,
               static_cast<unsigned>(width), static_cast<unsigned>(height));
}

MarkupResult HandleImgTag(Task* task, Markup* markup, char** /*text*/) {
  if (!IsAttributeInMarkup(markup, "ALT")) {
    const char* source = MarkupAttributeValue(markup, "SRC");
    if (source == nullptr) {
      PrintMessage(MSG_WARNING, task->infile, "image SRC not specified, skipping");
      return MARKUP_OKAY;
    }
    if (!AddAltText(task, markup, source)) return MARKUP_ERROR;
  }
  if (!IsOptionEnabled("IMGXY") || IsAttributeInMarkup(markup, "HEIGHT") ||
      IsAttributeInMarkup(markup, "WIDTH")) {
    return MARKUP_OKAY;
  }
  const char* source = MarkupAttributeValue(markup, "SRC");
  if (source == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "unable to retrieve image source name");
    return MARKUP_ERROR;
  }
  AddImageSize(task, markup, source);
  return MARKUP_OKAY;
}

MarkupResult HandleAltTextTag(Task* task, Markup* markup, char** /*text*/) {
  if (!IsAttributeInMarkup(markup, "NAME")) {
    PrintMessage(MSG_ERROR, task->infile, "ALTTEXT requires a NAME attribute");
    return MARKUP_ERROR;
  }
  const char* name = MarkupAttributeValue(markup, "NAME");
  if (name == nullptr) {
    PrintMessage(MSG_ERROR, task->infile, "NAME must be specified with a filename");
    return MARKUP_ERROR;
  }
  bool setting = IsAttributeInMarkup(markup, "TEXT");
  const char* text = MarkupAttributeValue(markup, "TEXT");
  if (setting && text == nullptr) {
    PrintMessage(MSG_ERROR, task->infile,
                 "TEXT must be specified with a value (\"\" is acceptable)");
    return MARKUP_ERROR;
  }
  if (altTextStore == nullptr) {
    PrintMessage(MSG_WARNING, task->infile,
                 "ALTTEXT has no effect outside a file job (ALT texts belong to one output file), "
                 "ignoring");
    return DISCARD_MARKUP;
  }
  if (!setting) {
    if (RemoveVariable(altTextStore, name)) {
      PrintMessage(MSG_INFO, task->infile, "ALT text for image \"%s\" removed", name);
    } else {
      PrintMessage(MSG_WARNING, task->infile, "attempted to delete image text not already defined");
    }
    return DISCARD_MARKUP;
  }
  if (!StoreVariable(altTextStore, name, text, VAR_TYPE_ALTTEXT, 0, nullptr, nullptr)) {
    PrintMessage(MSG_ERROR, task->infile,
                 "unable to store ALT text for image \"%s\" (out of memory?)", name);
    return MARKUP_ERROR;
  }
  PrintMessage(MSG_INFO, task->infile, "ALT text for image \"%s\" set to \"%s\"", name, text);
  return DISCARD_MARKUP;
}
