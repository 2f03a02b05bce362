// The element names of HTML, for the warning given when a metatag takes
// one of them (every such element of the pages is then replaced), and the
// wider table of every element name a browser knows (HTML with its obsolete
// elements, SVG and MathML), which no wox tag check may take for a mistake.
// Owns only its constant tables.
#pragma once

#include <cstddef>
#include <cstdint>

// The element's place in the table, or -1 when the name (any case) is no
// HTML element.
int HtmlElementIndex(const char* name);

// 1 when the name (any case) is an element name of the wider table.
int IsKnownElementName(const char* name, size_t length);
// The wider table, one name after another, for the tests that walk it.
size_t KnownElementCount();
const char* KnownElementName(size_t index);
