// PRE and /BODY: condensing switched off inside preformatted blocks (PRE,
// and SCRIPT, STYLE and TEXTAREA, whose line ends matter as much), the
// count of program text elements open (PRE, CODE), and the
// closing comment that names wox written before every /BODY.
#pragma once

#include <cstdint>

#include "markup/task.h"
#include "markup/textfile.h"

// The handler of PRE, SCRIPT, STYLE, TEXTAREA and their closing tags.
MarkupResult HandlePreTag(Task* task, Markup* markup, char** text);
// PRE and CODE, and their closing tags: the count of program text open,
// then PRE's own handling.
MarkupResult HandleSampleStartTag(Task* task, Markup* markup, char** text);
MarkupResult HandleSampleEndTag(Task* task, Markup* markup, char** text);
// The count alone, as a PRE or CODE (step 1) or its closing tag (-1)
// changes it: for a CODE written back without a record. Inline: the task
// loop counts every CODE of a page so.
inline void StepProgramText(HtmlState* state, int step) {
  if (step > 0 && state->sampleDepth < UINT16_MAX) ++state->sampleDepth;
  if (step < 0 && state->sampleDepth > 0) --state->sampleDepth;
}
MarkupResult HandleBodyEndTag(Task* task, Markup* markup, char** text);
