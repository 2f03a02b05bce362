// The element names of HTML, for the warning given when a metatag takes
// one of them: every such element of the pages is then replaced. Owns only
// its constant table.
#pragma once

#include <cstdint>

// The element's place in the table, or -1 when the name (any case) is no
// HTML element.
int HtmlElementIndex(const char* name);
