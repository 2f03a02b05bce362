// Checks for mistakes that would otherwise pass in silence: a tag one edit
// away from one of wox's own, and a `${NAME}` of a defined macro left in
// the text of a page. Each is a warning, and an error in strict mode. Owns
// the table of wox's own tag names that a mistyped tag is measured against.
#pragma once

#include <cstdint>

#include "markup/task.h"

// The wox tag (its name as the table holds it) that the name, of the given
// length, is one edit away from; none when it is none's, or is the name of
// an HTML, SVG or MathML element, a custom element (with '-') or the
// closing tag of one.
const char* ResembledWoxTag(const char* name, size_t length);

// A markup of the kind wox's tags are written in that neither the tag
// table nor a metatag took (its tag of that length): said when its tag
// resembles a wox tag. MARKUP_ERROR when the pass must fail (strict mode).
MarkupResult CheckUnknownTag(Task* task, const Markup* markup, uint16_t kind, size_t length);

// The references the reader kept in the text since the last markup, looked
// up as the page stands: each that names a SET or BLOCK macro is said, with
// the USE tag that puts its value there. The kept ones are dropped; 0 when
// the pass must fail (strict mode).
int CheckTextReferences(Task* task);
