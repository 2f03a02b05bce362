// PRE and /BODY: condensing switched off inside preformatted blocks, and the
// closing comment that names wox written before every /BODY.
#pragma once

#include "driver/task.h"

MarkupResult HandlePreTag(Task* task, Markup* markup, char** text);
MarkupResult HandleBodyEndTag(Task* task, Markup* markup, char** text);
