// IMG and ALTTEXT. Image problems are warnings: the tag is written back
// without what could not be had, and processing goes on.
#include "tags/imgtag.h"

#include <cstdio>
#include <cstring>
#include <utility>

#include "image/image.h"
#include "markup/html.h"
#include "markup/sitenames.h"
#include "markup/strict.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "platform/host.h"
#include "support/msg.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "vars/varstore.h"

// Adds an attribute as the last one, but before a closing "/" of the XHTML
// form (<IMG SRC=a.gif />), which must stay the last.
static void AddImageAttribute(Markup* markup, const char* name, const char* value) {
  if (!AddAttributeToMarkup(markup, name, value, 1)) return;
  unsigned count = markup->attributeCount;
  if (count < 2) return;
  MarkupAttribute* before = &markup->attributes[count - 2];
  if (before->value != nullptr || std::strcmp(before->name, "/") != 0) return;
  std::swap(*before, markup->attributes[count - 1]);
}

// Adds ALT from the store, looked up by the file-name part of the file
// SRC names (in a site run, of the file its URL leads to).
static int AddAltText(Task* task, Markup* markup, const char* source) {
  char* file;
  if (SiteImageFile(task->run, task->sourceFilename, source, &file) < 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "out of memory processing IMG tag");
    return 0;
  }
  const char* filename = FindFilename(file);
  VarStore* altTexts = task->altTextStore;
  const char* text = altTexts != nullptr ? GetVariableValue(altTexts, filename) : nullptr;
  if (text != nullptr) {
    AddImageAttribute(markup, "ALT", text);
    PrintMessage(task, MSG_INFO, task->infile, "ALT text \"%s\" added to IMG \"%s\"", text, source);
  }
  FreeMemory(file, "wox");
  return 1;
}

// A measure of the run's by the image's status: which file, its size and
// times.
static const ImageMeasure* FindImageMeasure(const ImageMeasures* measures,
                                            const HostFileStamp& stamp) {
  for (size_t i = 0; i < measures->filled; ++i) {
    if (HostIsSameStamp(measures->slots[i].stamp, stamp)) return &measures->slots[i];
  }
  return nullptr;
}

static void RememberImageMeasure(ImageMeasures* measures, const HostFileStamp& stamp,
                                 const ImageMeasure& found) {
  ImageMeasure* slot = &measures->slots[measures->next];
  measures->next = (measures->next + 1) % IMAGE_MEASURES;
  if (measures->filled < IMAGE_MEASURES) ++measures->filled;
  *slot = found;
  slot->stamp = stamp;
}

// Measures the image from its file: 1, or 0 when the file cannot be opened,
// -1 when it is the output. Remembered when the file is the one looked at.
static int MeasureImage(Task* task, const char* source, ImageMeasure* found, bool stamped,
                        const HostFileStamp& stamp) {
  ImageFile image;
  if (!OpenImageFile(source, &image)) return 0;
  if (HostIsOutputOf(image.stream, task->outfile->stream)) {
    CloseImageFile(&image);
    return -1;
  }
  found->width = found->height = 0;
  found->known = GetImageDimensions(&image, &found->width, &found->height) != 0;
  HostFileStamp opened;
  bool same = stamped && HostStreamStamp(image.stream, &opened) && HostIsSameStamp(opened, stamp);
  CloseImageFile(&image);
  if (same) RememberImageMeasure(&task->run->imageMeasures, stamp, *found);
  return 1;
}

// Adds WIDTH and HEIGHT read from the image file; 0 when the image is the
// output itself, which the job must then not replace. An image that safe
// mode refuses is not looked at, and fails the page when its passes end.
static int AddImageFileSize(Task* task, Markup* markup, const char* source) {
  if (!AdmitPageName(task, source)) return 1;
  HostFileStamp stamp;
  bool stamped = HostFileStampOf(source, &stamp) && stamp.regular;
  const ImageMeasure* remembered =
      stamped ? FindImageMeasure(&task->run->imageMeasures, stamp) : nullptr;
  ImageMeasure found = {};
  int measured;
  if (remembered != nullptr) {
    found = *remembered;
    measured = HostIsOutputFile(stamp.device, stamp.inode, task->outfile->stream) ? -1 : 1;
  } else {
    measured = MeasureImage(task, source, &found, stamped, stamp);
  }
  // A missing picture is a warning, and an error in strict mode.
  if (measured == 0) {
    uint16_t severity = MistakeSeverity(task->run);
    PrintMessage(task, severity, task->infile, "unable to open image file \"%s\"", source);
    return severity != MSG_ERROR;
  }
  if (measured < 0) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "image file \"%s\" is the output file, not processed", source);
    return 0;
  }
  if (!found.known) {
    PrintMessage(task, MSG_WARNING, task->infile,
                 "unable to determine image file \"%s\" dimensions", source);
    return 1;
  }
  char number[12];  // any 32-bit number
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(found.width));
  AddImageAttribute(markup, "WIDTH", number);
  std::snprintf(number, sizeof number, "%u", static_cast<unsigned>(found.height));
  AddImageAttribute(markup, "HEIGHT", number);
  PrintMessage(task, MSG_INFO, task->outfile, "image file \"%s\" dimensions (%u x %u) added",
               source, static_cast<unsigned>(found.width), static_cast<unsigned>(found.height));
  return 1;
}

// The same for the file that SRC names: in a site run, the file its URL
// leads to.
static int AddImageSize(Task* task, Markup* markup, const char* source) {
  if (!IsSiteRun(task->run)) return AddImageFileSize(task, markup, source);
  char* file;
  if (SiteImageFile(task->run, task->sourceFilename, source, &file) < 0) {
    PrintMessage(task, MSG_ERROR, task->infile, "out of memory processing IMG tag");
    return 0;
  }
  int result = AddImageFileSize(task, markup, file);
  FreeMemory(file, "wox");
  return result;
}

MarkupResult HandleImgTag(Task* task, Markup* markup, char** /*text*/) {
  if (!IsAttributeInMarkup(markup, "ALT")) {
    const char* source = MarkupAttributeValue(markup, "SRC");
    if (source == nullptr) {
      PrintMessage(task, MSG_WARNING, task->infile, "image SRC not specified, skipping");
      return MARKUP_OKAY;
    }
    if (!AddAltText(task, markup, source)) return MARKUP_ERROR;
  }
  if (!IsOptionEnabled(&task->run->options, "IMGXY") || IsAttributeInMarkup(markup, "HEIGHT") ||
      IsAttributeInMarkup(markup, "WIDTH")) {
    return MARKUP_OKAY;
  }
  const char* source = MarkupAttributeValue(markup, "SRC");
  if (source == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "unable to retrieve image source name");
    return MARKUP_ERROR;
  }
  return AddImageSize(task, markup, source) ? MARKUP_OKAY : MARKUP_ERROR;
}

MarkupResult HandleAltTextTag(Task* task, Markup* markup, char** /*text*/) {
  if (!IsAttributeInMarkup(markup, "NAME")) {
    PrintMessage(task, MSG_ERROR, task->infile, "ALTTEXT requires a NAME attribute");
    return MARKUP_ERROR;
  }
  const char* name = MarkupAttributeValue(markup, "NAME");
  if (name == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile, "NAME must be specified with a filename");
    return MARKUP_ERROR;
  }
  bool setting = IsAttributeInMarkup(markup, "TEXT");
  const char* text = MarkupAttributeValue(markup, "TEXT");
  if (setting && text == nullptr) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "TEXT must be specified with a value (\"\" is acceptable)");
    return MARKUP_ERROR;
  }
  VarStore* altTexts = task->altTextStore;
  if (altTexts == nullptr) {
    PrintMessage(task, MSG_WARNING, task->infile,
                 "ALTTEXT has no effect outside a file job (ALT texts belong to one output file), "
                 "ignoring");
    return DISCARD_MARKUP;
  }
  if (!setting) {
    if (RemoveVariable(altTexts, name)) {
      PrintMessage(task, MSG_INFO, task->infile, "ALT text for image \"%s\" removed", name);
    } else {
      PrintMessage(task, MSG_WARNING, task->infile,
                   "attempted to delete image text not already defined");
    }
    return DISCARD_MARKUP;
  }
  if (!StoreVariable(altTexts, name, text, VAR_TYPE_ALTTEXT, 0, nullptr, nullptr)) {
    PrintMessage(task, MSG_ERROR, task->infile,
                 "unable to store ALT text for image \"%s\" (out of memory?)", name);
    return MARKUP_ERROR;
  }
  PrintMessage(task, MSG_INFO, task->infile, "ALT text for image \"%s\" set to \"%s\"", name, text);
  return DISCARD_MARKUP;
}
