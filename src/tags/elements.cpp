// The table, in small letters; a name is compared as wox compares names.
#include "tags/elements.h"

#include <iterator>

#include "markup/task.h"
#include "support/strings.h"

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
static_assert(std::size(HTML_ELEMENTS) <= REPLACED_ELEMENT_WORDS * 64, "one bit per element");

int HtmlElementIndex(const char* name) {
  for (size_t i = 0; i < std::size(HTML_ELEMENTS); ++i) {
    if (NamesEqual(name, HTML_ELEMENTS[i])) return static_cast<int>(i);
  }
  return -1;
}
