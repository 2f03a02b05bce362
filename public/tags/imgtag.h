// IMG and ALTTEXT: IMG tags completed with registered ALT texts and with
// the WIDTH and HEIGHT read from the image file. The ALT-text store is the
// file job's, handed in for the length of the job.
#pragma once

#include "markup/task.h"

MarkupResult HandleImgTag(Task* task, Markup* markup, char** text);
MarkupResult HandleAltTextTag(Task* task, Markup* markup, char** text);
