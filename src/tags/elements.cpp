// The table, in small letters; a name is compared as wox compares names.
#include "tags/elements.h"

#include <iterator>
#include <string>

#include "markup/task.h"
#include "support/strings.h"

// Answers two questions about an element name, ignoring the case of ASCII letters: its position in
// a sorted HTML table, and whether a wider list holds it. The first is a binary search over this
// table and needs its strict order. The second probes a hash index that the compiler fills from
// five name lists, which can also be walked by number. The two sides share no data: "param" and
// "circle" are in the wider lists but have no position here. Everything is constant, so no call
// depends on an earlier one.
static constexpr const char* HTML_ELEMENTS[] = {
    "a",       "abbr",     "address",    "area",       "article",  "aside",    "audio",    "b",
    "base",    "bdi",      "bdo",        "blockquote", "body",     "br",       "button",   "canvas",
    "caption", "cite",     "code",       "col",        "colgroup", "data",     "datalist", "dd",
    "del",     "details",  "dfn",        "dialog",     "div",      "dl",       "dt",       "em",
    "embed",   "fieldset", "figcaption", "figure",     "footer",   "form",     "h1",       "h2",
    "h3",      "h4",       "h5",         "h6",         "head",     "header",   "hgroup",   "hr",
    "html",    "i",        "iframe",     "img",        "input",    "ins",      "kbd",      "label",
    "legend",  "li",       "link",       "main",       "map",      "mark",     "menu",     "meta",
    "meter",   "nav",      "noscript",   "object",     "ol",       "optgroup", "option",   "output",
    "p",       "picture",  "pre",        "progress",   "q",        "rp",       "rt",       "ruby",
    "s",       "samp",     "script",     "search",     "section",  "select",   "slot",     "small",
    "source",  "span",     "strong",     "style",      "sub",      "summary",  "sup",      "table",
    "tbody",   "td",       "template",   "textarea",   "tfoot",    "th",       "thead",    "time",
    "title",   "tr",       "track",      "u",          "ul",       "var",      "video",    "wbr",
};
// A position is meant to serve as a bit number in 64-bit words. The table holds 112 names, so
// positions run from 0 to 111 and need at least two words.
static_assert(std::size(HTML_ELEMENTS) <= REPLACED_ELEMENT_WORDS * 64, "one bit per element");

// The name folded to small letters against an element's, as bytes: below
// zero, zero or above, in the order the table is sorted in.
static constexpr int CompareFolded(const char* name, const char* element) {
  // No length is needed: at the end of the shorter string its zero byte differs from the other's
  // letter and ends the loop, so neither string is read past its terminator. "H" against "h1"
  // matches the first letter, then compares 0 with '1' and gives -1.
  for (;; ++name, ++element) {
    auto c = static_cast<unsigned char>(*name);
    // Only the name is folded, so table entries must already be in small letters; an entry with a
    // capital could never compare equal.
    if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
    auto e = static_cast<unsigned char>(*element);
    if (c != e) return c < e ? -1 : 1;
    if (c == 0) return 0;
  }
}

// Runs at compile time for the assertion below, so a misplaced entry stops the build instead of
// making some look-ups miss.
static constexpr bool IsSortedTable() {
  for (size_t i = 1; i < std::size(HTML_ELEMENTS); ++i) {
    // Equal neighbours are refused as well as reversed ones, so each name has exactly one
    // position.
    if (CompareFolded(HTML_ELEMENTS[i - 1], HTML_ELEMENTS[i]) >= 0) return false;
  }
  return true;
}
static_assert(IsSortedTable(), "the table is looked up by halves");

// Gives the name's position in the table, or -1 for a null or unlisted name. The name must end in
// a zero byte. Positions follow the alphabet, so a new entry shifts the number of every name after
// it. For "DIV" the first middle is 56, "legend", which sorts later; the next is 28, "div", and 28
// is returned.
int HtmlElementIndex(const char* name) {
  if (name == nullptr) return -1;
  size_t low = 0;
  size_t high = std::size(HTML_ELEMENTS);
  // The name, if listed, lies from low up to but not including high; when the two meet, nothing is
  // left to try.
  while (low < high) {
    size_t middle = low + (high - low) / 2;
    int order = CompareFolded(name, HTML_ELEMENTS[middle]);
    if (order == 0) return static_cast<int>(middle);
    if (order < 0) {
      high = middle;
    } else {
      // The middle entry is already ruled out. Keeping it in the range would repeat the same step
      // for ever once a single entry is left.
      low = middle + 1;
    }
  }
  return -1;
}

// Every element name a browser knows, in small letters, by where it comes
// from; a name may be in more than one.
// HTML as it stands.
static constexpr const char* HTML_NAMES[] = {
    "a",        "abbr",     "address",     "area",
    "article",  "aside",    "audio",       "b",
    "base",     "bdi",      "bdo",         "blockquote",
    "body",     "br",       "button",      "canvas",
    "caption",  "cite",     "code",        "col",
    "colgroup", "data",     "datalist",    "dd",
    "del",      "details",  "dfn",         "dialog",
    "div",      "dl",       "dt",          "em",
    "embed",    "fieldset", "figcaption",  "figure",
    "footer",   "form",     "h1",          "h2",
    "h3",       "h4",       "h5",          "h6",
    "head",     "header",   "hgroup",      "hr",
    "html",     "i",        "iframe",      "img",
    "input",    "ins",      "kbd",         "label",
    "legend",   "li",       "link",        "main",
    "map",      "mark",     "menu",        "meta",
    "meter",    "nav",      "noscript",    "object",
    "ol",       "optgroup", "option",      "output",
    "p",        "param",    "picture",     "pre",
    "progress", "q",        "rp",          "rt",
    "ruby",     "s",        "samp",        "script",
    "search",   "section",  "select",      "selectedcontent",
    "slot",     "small",    "source",      "span",
    "strong",   "style",    "sub",         "summary",
    "sup",      "table",    "tbody",       "td",
    "template", "textarea", "tfoot",       "th",
    "thead",    "time",     "title",       "tr",
    "track",    "u",        "ul",          "var",
    "video",    "wbr",      "fencedframe", "portal",
};
// HTML's obsolete elements that browsers still know.
static constexpr const char* OBSOLETE_HTML_NAMES[] = {
    "acronym", "applet", "basefont", "bgsound",  "big",      "blink",     "center",
    "comment", "dir",    "font",     "frame",    "frameset", "ilayer",    "image",
    "isindex", "keygen", "layer",    "listing",  "marquee",  "menuitem",  "multicol",
    "nextid",  "nobr",   "noembed",  "noframes", "nolayer",  "plaintext", "rb",
    "rtc",     "spacer", "strike",   "tt",       "xmp",
};
// SVG 1.1 and 2.
static constexpr const char* SVG_NAMES[] = {
    "altglyph",
    "altglyphdef",
    "altglyphitem",
    "animate",
    "animatecolor",
    "animatemotion",
    "animatetransform",
    "circle",
    "clippath",
    "color-profile",
    "cursor",
    "defs",
    "desc",
    "discard",
    "ellipse",
    "feblend",
    "fecolormatrix",
    "fecomponenttransfer",
    "fecomposite",
    "feconvolvematrix",
    "fediffuselighting",
    "fedisplacementmap",
    "fedistantlight",
    "fedropshadow",
    "feflood",
    "fefunca",
    "fefuncb",
    "fefuncg",
    "fefuncr",
    "fegaussianblur",
    "feimage",
    "femerge",
    "femergenode",
    "femorphology",
    "feoffset",
    "fepointlight",
    "fespecularlighting",
    "fespotlight",
    "fetile",
    "feturbulence",
    "filter",
    "font-face",
    "font-face-format",
    "font-face-name",
    "font-face-src",
    "font-face-uri",
    "foreignobject",
    "g",
    "glyph",
    "glyphref",
    "hatch",
    "hatchpath",
    "hkern",
    "line",
    "lineargradient",
    "marker",
    "mask",
    "mesh",
    "meshgradient",
    "meshpatch",
    "meshrow",
    "metadata",
    "missing-glyph",
    "mpath",
    "path",
    "pattern",
    "polygon",
    "polyline",
    "radialgradient",
    "rect",
    "set",
    "solidcolor",
    "stop",
    "svg",
    "switch",
    "symbol",
    "text",
    "textpath",
    "tref",
    "tspan",
    "unknown",
    "use",
    "view",
    "vkern",
};
// MathML's presentation markup.
static constexpr const char* MATHML_NAMES[] = {
    "annotation",
    "annotation-xml",
    "maction",
    "maligngroup",
    "malignmark",
    "math",
    "menclose",
    "merror",
    "mfenced",
    "mfrac",
    "mglyph",
    "mi",
    "mlabeledtr",
    "mlongdiv",
    "mmultiscripts",
    "mn",
    "mo",
    "mover",
    "mpadded",
    "mphantom",
    "mprescripts",
    "mroot",
    "mrow",
    "ms",
    "mscarries",
    "mscarry",
    "msgroup",
    "msline",
    "mspace",
    "msqrt",
    "msrow",
    "mstack",
    "mstyle",
    "msub",
    "msubsup",
    "msup",
    "mtable",
    "mtd",
    "mtext",
    "mtr",
    "munder",
    "munderover",
    "none",
    "semantics",
};
// MathML's content markup.
static constexpr const char* MATHML_CONTENT_NAMES[] = {
    "abs",
    "and",
    "apply",
    "approx",
    "arccos",
    "arccosh",
    "arccot",
    "arccoth",
    "arccsc",
    "arccsch",
    "arcsec",
    "arcsech",
    "arcsin",
    "arcsinh",
    "arctan",
    "arctanh",
    "arg",
    "bind",
    "bvar",
    "card",
    "cartesianproduct",
    "cbytes",
    "ceiling",
    "cerror",
    "ci",
    "cn",
    "codomain",
    "complexes",
    "compose",
    "condition",
    "conjugate",
    "cos",
    "cosh",
    "cot",
    "coth",
    "cs",
    "csc",
    "csch",
    "csymbol",
    "curl",
    "declare",
    "degree",
    "determinant",
    "diff",
    "divergence",
    "divide",
    "domain",
    "domainofapplication",
    "emptyset",
    "eq",
    "equivalent",
    "eulergamma",
    "exists",
    "exp",
    "exponentiale",
    "factorial",
    "factorof",
    "false",
    "floor",
    "fn",
    "forall",
    "gcd",
    "geq",
    "grad",
    "gt",
    "ident",
    "imaginary",
    "imaginaryi",
    "implies",
    "in",
    "infinity",
    "int",
    "integers",
    "intersect",
    "interval",
    "inverse",
    "lambda",
    "laplacian",
    "lcm",
    "leq",
    "limit",
    "list",
    "ln",
    "log",
    "logbase",
    "lowlimit",
    "lt",
    "matrix",
    "matrixrow",
    "max",
    "mean",
    "median",
    "min",
    "minus",
    "mode",
    "moment",
    "momentabout",
    "naturalnumbers",
    "neq",
    "not",
    "notanumber",
    "notin",
    "notprsubset",
    "notsubset",
    "or",
    "otherwise",
    "outerproduct",
    "partialdiff",
    "pi",
    "piece",
    "piecewise",
    "plus",
    "power",
    "primes",
    "product",
    "prsubset",
    "quotient",
    "rationals",
    "real",
    "reals",
    "reln",
    "rem",
    "root",
    "scalarproduct",
    "sdev",
    "sec",
    "sech",
    "selector",
    "sep",
    "setdiff",
    "share",
    "sin",
    "sinh",
    "subset",
    "sum",
    "tan",
    "tanh",
    "tendsto",
    "times",
    "transpose",
    "true",
    "union",
    "uplimit",
    "variance",
    "vector",
    "vectorproduct",
    "xor",
};

// Pairs a list with its length, so that lists of different sizes can be walked by the same loops.
struct NameGroup {
  const char* const* names;
  size_t count;
};

// The order here sets the numbering that KnownElementName gives out. A list missing here is
// neither hashed nor counted.
static constexpr NameGroup KNOWN_GROUPS[] = {
    {HTML_NAMES, std::size(HTML_NAMES)},
    {OBSOLETE_HTML_NAMES, std::size(OBSOLETE_HTML_NAMES)},
    {SVG_NAMES, std::size(SVG_NAMES)},
    {MATHML_NAMES, std::size(MATHML_NAMES)},
    {MATHML_CONTENT_NAMES, std::size(MATHML_CONTENT_NAMES)},
};

// The wider table hashed, as names compare (ASCII letters folded), into
// open slots: a look-up hashes the name once and compares it with the few
// names met along its probe, up to an empty slot.
constexpr size_t KNOWN_SLOTS = 1024;

// Takes a length, so the name need not end in a zero byte. The multiplication wraps at 32 bits,
// which is well defined for unsigned values. The folding must agree with NamesEqualN: names that
// compare equal but hash apart would be looked for in the wrong slots.
static constexpr uint32_t FoldedHash(const char* name, size_t length) {
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < length; ++i) {
    char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
    // The cast keeps bytes above 127 from being sign-extended where char is signed, which would
    // change the hash from one platform to another.
    hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
  }
  return hash;
}

// The array sits in a struct because a function cannot return a bare array, and the initializer
// below returns the whole index by value.
struct KnownIndex {
  const char* names[KNOWN_SLOTS];  // none in an empty slot
};

// Filled during compilation, so there is no start-up work and no order of initialization to mind.
// The slots hold pointers to the lists' own literals, not copies.
static constexpr KnownIndex KNOWN_INDEX = [] {
  KnownIndex index{};
  for (const NameGroup& group : KNOWN_GROUPS) {
    for (size_t i = 0; i < group.count; ++i) {
      const char* name = group.names[i];
      // A taken slot sends the name on to the next free one, and slot 1023 is followed by slot 0.
      // A name listed twice would simply take two slots.
      size_t slot = FoldedHash(name, std::char_traits<char>::length(name)) % KNOWN_SLOTS;
      while (index.names[slot] != nullptr) slot = (slot + 1) % KNOWN_SLOTS;
      index.names[slot] = name;
    }
  }
  return index;
}();

// Gives 1 for a listed name and 0 otherwise. It must start from the same hash and step the same
// way as the fill above. An empty slot proves the name absent, since the fill would have used that
// slot before going further. A length of 0 matches nothing, as no listed name is empty.
int IsKnownElementName(const char* name, size_t length) {
  size_t slot = FoldedHash(name, length) % KNOWN_SLOTS;
  for (const char* known; (known = KNOWN_INDEX.names[slot]) != nullptr;
       slot = (slot + 1) % KNOWN_SLOTS) {
    // The lengths are compared first because the second test covers only length characters: "di"
    // would otherwise match "div".
    if (std::char_traits<char>::length(known) == length && NamesEqualN(name, known, length)) {
      return 1;
    }
  }
  return 0;
}

// The bound also guarantees empty slots, without which a look-up of an unlisted name would never
// end.
static_assert(std::size(HTML_NAMES) + std::size(OBSOLETE_HTML_NAMES) + std::size(SVG_NAMES) +
                      std::size(MATHML_NAMES) + std::size(MATHML_CONTENT_NAMES) <
                  KNOWN_SLOTS / 2,
              "the slots stay at most half full, so probes are short");

// Counts entries rather than distinct names, so it matches the range of indexes KnownElementName
// accepts.
size_t KnownElementCount() {
  size_t count = 0;
  for (const NameGroup& group : KNOWN_GROUPS) count += group.count;
  return count;
}

// Numbers the lists as if they were joined end to end, and gives null past the last entry.
// HTML_NAMES holds 116 names, so index 115 is "portal", while 116 becomes 0 in the next list and
// gives "acronym".
const char* KnownElementName(size_t index) {
  for (const NameGroup& group : KNOWN_GROUPS) {
    if (index < group.count) return group.names[index];
    // Cannot wrap below zero, since the index is at least this group's count here.
    index -= group.count;
  }
  return nullptr;
}
