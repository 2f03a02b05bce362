// PRE, /PRE and /BODY. Each tag is written back after what its handler did.
#include "tags/prebody.h"

#include "driver/banner.h"
#include "markup/html.h"
#include "markup/textfile.h"
#include "options/option.h"

MarkupResult HandlePreTag(Task* task, Markup* markup, char** /*text*/) {
  if (!IsOptionEnabled("CONDENSE")) return MARKUP_OKAY;
  if (IsMarkupTag(markup, "PRE")) {
    AllowLinefeeds(task->outfile);
  } else if (IsMarkupTag(markup, "/PRE")) {
    SuppressLinefeeds(task->outfile);
  }
  return MARKUP_OKAY;
}

MarkupResult HandleBodyEndTag(Task* task, Markup* /*markup*/, char** /*text*/) {
  PutFileString(task->outfile, "\n\n<!-- HTML pre-processed by %s %d.%02d %s -->\n\n", PROGRAM_NAME,
                VERSION_MAJOR, VERSION_MINOR, VERSION_KIND);
  return MARKUP_OKAY;
}
