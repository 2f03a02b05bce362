// PRE and /BODY: condensing switched off inside preformatted blocks (PRE,
// and SCRIPT, STYLE and TEXTAREA, whose line ends matter as much), the
// count of program text elements open (PRE, CODE), and the
// closing comment that names wox written before every /BODY.
#pragma once

#include "markup/task.h"

// The handler of PRE, SCRIPT, STYLE, TEXTAREA and their closing tags.
MarkupResult HandlePreTag(Task* task, Markup* markup, char** text);
// PRE and CODE, and their closing tags: the count of program text open,
// then PRE's own handling.
MarkupResult HandleSampleStartTag(Task* task, Markup* markup, char** text);
MarkupResult HandleSampleEndTag(Task* task, Markup* markup, char** text);
MarkupResult HandleBodyEndTag(Task* task, Markup* markup, char** text);
