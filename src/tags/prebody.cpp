// PRE, /PRE and /BODY. Each tag is written back after what its handler did.
#include "tags/prebody.h"

#include "markup/html.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "support/identity.h"

// Elements whose content keeps its line ends in a condensed output: a
// script joined into one line would end at its first "//" comment. Each
// has a bit of the output's keptLines, so that a PRE holding a SCRIPT stays
// uncondensed after the /SCRIPT; like PRE, an element does not count its
// own nesting.
struct KeptElement {
  const char* openTag;
  const char* closeTag;
  uint16_t bit;
};

static constexpr KeptElement KEPT_ELEMENTS[] = {
    {"PRE", "/PRE", 1},
    {"SCRIPT", "/SCRIPT", 2},
    {"STYLE", "/STYLE", 4},
    {"TEXTAREA", "/TEXTAREA", 8},
};

// The elements of program text open, PRE and CODE, which the reader's look
// for references in text leaves alone: a sample of a shell or a program is
// no page text, whatever names it holds. Only PRE condenses otherwise.
MarkupResult HandleSampleStartTag(Task* task, Markup* markup, char** text) {
  StepProgramText(&task->outfile->html, 1);
  return markup->tag[0] == 'P' || markup->tag[0] == 'p' ? HandlePreTag(task, markup, text)
                                                        : MARKUP_OKAY;
}

MarkupResult HandleSampleEndTag(Task* task, Markup* markup, char** text) {
  StepProgramText(&task->outfile->html, -1);
  return markup->tag[1] == 'P' || markup->tag[1] == 'p' ? HandlePreTag(task, markup, text)
                                                        : MARKUP_OKAY;
}

MarkupResult HandlePreTag(Task* task, Markup* markup, char** /*text*/) {
  TextFile* output = task->outfile;
  if (!IsOptionEnabled(&task->run->options, "CONDENSE")) return MARKUP_OKAY;
  for (const KeptElement& element : KEPT_ELEMENTS) {
    if (IsMarkupTag(markup, element.openTag)) {
      output->keptLines |= element.bit;
      AllowLinefeeds(output);
    } else if (IsMarkupTag(markup, element.closeTag)) {
      output->keptLines &= static_cast<uint16_t>(~element.bit);
      if (output->keptLines == 0) SuppressLinefeeds(output);
    }
  }
  return MARKUP_OKAY;
}

// The comment names wox and its version; NOSTAMP leaves it out, so that a
// page's bytes do not change with every upgrade of wox.
MarkupResult HandleBodyEndTag(Task* task, Markup* /*markup*/, char** /*text*/) {
  if (!IsOptionEnabled(&task->run->options, "STAMP")) return MARKUP_OKAY;
  PutFileString(task->outfile, "\n\n<!-- HTML pre-processed by %s %d.%02d %s -->\n\n", PROGRAM_NAME,
                VERSION_MAJOR, VERSION_MINOR, VERSION_KIND);
  return MARKUP_OKAY;
}
