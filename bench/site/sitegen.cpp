// Site generator for bench/site/run.sh: a site of N pages for wox and its
// twin for Hugo, with the same pages and the same text, from a fixed seed.
//
//   sitegen [--flat] PAGES DIR
//
// writes DIR/wox and DIR/hugo. The wox site follows the example site: the
// top wox.rsp names one directory line per section; each section has its
// own wox.rsp, a wox.def that runs the site's wox.def and sets ROOT and
// PAGE, a sidebar.inc, and its pages. With --flat the site has a single
// section, "all", so that every page sits in one directory (and the Hugo
// twin's in one content section). Every page includes the shared header
// and footer, shows one picture, replays the BOOK block three times, runs
// the EVENT metatag once and holds about 4 KB of text; about half the
// pages of each section include the section's sidebar, so touching one
// sidebar must rebuild those pages and no other.
//
// The Hugo twin gets the same pages as content/SECTION/NAME.html (front
// matter, then the page's HTML with shortcodes in place of the wox tags)
// and one partial per section sidebar. The shared files (the example
// site's wox.def, includes and images, Hugo's config and layouts) are
// copied by the script, not written here.
//
// Each page draws from a generator seeded with its own number, so the
// pages are the same from run to run and do not depend on the order in
// which they are written.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

constexpr uint64_t SEED = 0x776F782D73697465;  // fixed: the sites never change
constexpr unsigned SECTIONS = 10;              // without --flat
constexpr size_t PAGE_TEXT = 4000;             // bytes of paragraph text per page

// splitmix64, seeded per page.
struct Random {
  uint64_t state;
};
uint64_t Next(Random* r) {
  uint64_t z = (r->state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
unsigned Below(Random* r, unsigned n) { return static_cast<unsigned>(Next(r) % n); }

// Plain words only: nothing that wox (`$`, `<`), Hugo (`{{`) or HTML
// escaping (`&`, quotes) would treat specially, so both sites show the
// same text.
const char* const WORDS[] = {
    "the",     "of",      "and",     "a",       "to",      "in",       "is",      "you",
    "that",    "it",      "he",      "was",     "for",     "on",       "are",     "as",
    "with",    "his",     "they",    "at",      "be",      "this",     "have",    "from",
    "or",      "one",     "had",     "by",      "word",    "but",      "not",     "what",
    "all",     "were",    "we",      "when",    "your",    "can",      "said",    "there",
    "use",     "an",      "each",    "which",   "she",     "do",       "how",     "their",
    "if",      "will",    "up",      "other",   "about",   "out",      "many",    "then",
    "garden",  "river",   "market",  "station", "winter",  "library",  "harbour", "village",
    "machine", "letter",  "season",  "picture", "journey", "question", "evening", "country",
    "shelf",   "binding", "edition", "chapter", "reader",  "margin",   "poem",    "novel",
};
constexpr unsigned WORD_COUNT = sizeof WORDS / sizeof WORDS[0];

struct Book {
  const char* title;
  const char* author;
};
const Book BOOKS[] = {
    {"Three Men in a Boat", "Jerome K. Jerome"},
    {"The Wind in the Willows", "Kenneth Grahame"},
    {"Life on the Mississippi", "Mark Twain"},
    {"Lyrical Ballads", "Wordsworth and Coleridge"},
    {"Leaves of Grass", "Walt Whitman"},
    {"The Mill on the Floss", "George Eliot"},
    {"Heart of Darkness", "Joseph Conrad"},
    {"Huckleberry Finn", "Mark Twain"},
    {"Swallows and Amazons", "Arthur Ransome"},
    {"The Compleat Angler", "Izaak Walton"},
    {"Moby Dick", "Herman Melville"},
    {"Siddhartha", "Hermann Hesse"},
    {"The Old Man and the Sea", "Ernest Hemingway"},
    {"A River Runs Through It", "Norman Maclean"},
    {"Walden", "Henry David Thoreau"},
    {"To the Lighthouse", "Virginia Woolf"},
};
constexpr unsigned BOOK_COUNT = sizeof BOOKS / sizeof BOOKS[0];

// Pictures that Hugo's imageConfig reads too (it has no SVG reader), and
// whose size needs no Exif turn.
const char* const PICTURES[] = {"photo.jpg", "river.webp", "crest.png"};
const char* const MONTHS[] = {"January",   "February", "March",    "April",
                              "May",       "June",     "July",     "August",
                              "September", "October",  "November", "December"};

const char* Word(Random* r) { return WORDS[Below(r, WORD_COUNT)]; }

// n words separated by blanks, the first capitalised when asked.
std::string Words(Random* r, unsigned n, bool capital) {
  std::string text;
  for (unsigned i = 0; i < n; ++i) {
    if (i > 0) text += ' ';
    text += Word(r);
    if (i == 0 && capital) text[0] = static_cast<char>(text[0] - 'a' + 'A');
  }
  return text;
}

// One paragraph with a little inline markup, the same in both sites.
std::string Paragraph(Random* r) {
  std::string p = "<p>" + Words(r, 10 + Below(r, 12), true);
  p += " <em>" + Words(r, 1 + Below(r, 2), false) + "</em> ";
  p += Words(r, 10 + Below(r, 12), false);
  p += " <strong>" + Words(r, 1, false) + "</strong> ";
  p += Words(r, 10 + Below(r, 12), false) + ".</p>\n";
  return p;
}

std::string PageName(unsigned page) {
  char name[16];
  snprintf(name, sizeof name, "p%05u", page);
  return name;
}
bool flat = false;  // --flat: one section, "all", holds every page

std::string SectionName(unsigned section) {
  if (flat) return "all";
  char name[16];
  snprintf(name, sizeof name, "sec%02u", section);
  return name;
}

// What one event says, drawn once and written in each site's syntax.
struct Event {
  std::string when, what, link;
};
Event DrawEvent(Random* r, unsigned first, unsigned count) {
  Event e;
  e.when = std::to_string(1 + Below(r, 28)) + " " + MONTHS[Below(r, 12)];
  e.what = Words(r, 3 + Below(r, 3), true);
  e.link = PageName(first + Below(r, count)) + ".htm";
  return e;
}
std::string WoxEvent(const Event& e) {
  return "<EVENT WHEN=\"" + e.when + "\" WHAT=\"" + e.what + "\" LINK=" + e.link + ">\n";
}
std::string HugoEventCall(const Event& e, bool partial) {
  if (partial)
    return "{{ partial \"event.html\" (dict \"when\" \"" + e.when + "\" \"what\" \"" + e.what +
           "\" \"link\" \"" + e.link + "\") }}\n";
  return "{{< event when=\"" + e.when + "\" what=\"" + e.what + "\" link=\"" + e.link + "\" >}}\n";
}

// The body of a page in both syntaxes, drawn from the same numbers.
struct Page {
  std::string title, wox, hugo;
  bool sidebar;
};

void AddBoth(Page* page, const std::string& text) {
  page->wox += text;
  page->hugo += text;
}

void AddShelf(Page* page, Random* r) {
  AddBoth(page, "<h2>On the shelf</h2>\n<div class=shelf>\n");
  unsigned first = Below(r, BOOK_COUNT);
  for (unsigned i = 0; i < 3; ++i) {
    const Book& b = BOOKS[(first + i * 5) % BOOK_COUNT];
    bool sold = Below(r, 4) == 0;
    std::string price = std::to_string(2 + Below(r, 12)) + (Below(r, 2) ? ".50" : ".00");
    std::string names = "TITLE=\"" + std::string(b.title) + "\" AUTHOR=\"" + b.author + "\"";
    page->wox += "<USE BOOK " + names + (sold ? " SOLD>\n" : " PRICE=" + price + ">\n");
    page->hugo += "{{< book title=\"" + std::string(b.title) + "\" author=\"" + b.author + "\"" +
                  (sold ? " sold=\"true\"" : " price=\"" + price + "\"") + " >}}\n";
  }
  AddBoth(page, "</div>\n");
}

Page MakePage(unsigned number, unsigned first, unsigned count) {
  Random r{SEED ^ (static_cast<uint64_t>(number) * 0x100000001B3ull)};
  Page page;
  page.title = Words(&r, 2 + Below(&r, 3), true);
  page.sidebar = Below(&r, 2) == 0;
  const char* picture = PICTURES[Below(&r, sizeof PICTURES / sizeof PICTURES[0])];
  page.wox += "<img src=\"../images/" + std::string(picture) + "\" class=photo>\n";
  page.hugo += "{{< img src=\"" + std::string(picture) + "\" class=\"photo\" >}}\n";
  std::string text;
  while (text.size() < PAGE_TEXT / 2) text += Paragraph(&r);
  AddBoth(&page, text);
  AddShelf(&page, &r);
  text.clear();
  while (text.size() < PAGE_TEXT / 2) text += Paragraph(&r);
  AddBoth(&page, text);
  Event e = DrawEvent(&r, first, count);
  AddBoth(&page, "<h2>What is on</h2>\n<ul class=events>\n");
  page.wox += WoxEvent(e);
  page.hugo += HugoEventCall(e, false);
  AddBoth(&page, "</ul>\n");
  return page;
}

bool Write(const std::filesystem::path& name, const std::string& text) {
  FILE* f = fopen(name.c_str(), "wb");
  if (!f) {
    perror(name.c_str());
    return false;
  }
  bool ok = fwrite(text.data(), 1, text.size(), f) == text.size();
  ok = fclose(f) == 0 && ok;
  if (!ok) fprintf(stderr, "sitegen: cannot write %s\n", name.c_str());
  return ok;
}

std::string WoxPage(const Page& page) {
  std::string src = "<SET TITLE=\"" + page.title + "\">\n<FILE INCLUDE=../inc/header.inc>\n";
  src += page.wox;
  if (page.sidebar) src += "<FILE INCLUDE=sidebar.inc>\n";
  return src + "<FILE INCLUDE=../inc/footer.inc>\n";
}

std::string HugoPage(const Page& page) {
  std::string md = "---\ntitle: \"" + page.title + "\"\n";
  if (page.sidebar) md += "sidebar: true\n";
  return md + "---\n" + page.hugo;
}

// A section's sidebar: three events, in each site's syntax.
bool WriteSidebar(const std::filesystem::path& wox, const std::filesystem::path& hugo,
                  unsigned section, unsigned first, unsigned count) {
  Random r{SEED ^ (0xA5A5A5A5ull + section)};
  std::string head = "<aside class=side>\n<h2>More in section " + std::to_string(section) +
                     "</h2>\n<ul class=events>\n";
  std::string w = head, h = head;
  for (unsigned i = 0; i < 3; ++i) {
    Event e = DrawEvent(&r, first, count);
    w += WoxEvent(e);
    h += HugoEventCall(e, true);
  }
  w += "</ul>\n</aside>\n";
  h += "</ul>\n</aside>\n";
  return Write(wox / "sidebar.inc", w) &&
         Write(hugo / ("sidebar-" + SectionName(section) + ".html"), h);
}

bool WriteSection(const std::filesystem::path& dir, unsigned section, unsigned first,
                  unsigned count) {
  std::string name = SectionName(section);
  std::filesystem::path wox = dir / "wox" / name;
  std::filesystem::path content = dir / "hugo" / "content" / name;
  std::filesystem::path partials = dir / "hugo" / "layouts" / "partials";
  std::error_code error;
  std::filesystem::create_directories(wox, error);
  std::filesystem::create_directories(content, error);
  std::filesystem::create_directories(partials, error);
  if (error) {
    fprintf(stderr, "sitegen: cannot make the directories of %s: %s\n", name.c_str(),
            error.message().c_str());
    return false;
  }
  std::string rsp = "; the pages of " + name + "\n";
  for (unsigned page = first; page < first + count; ++page) {
    Page p = MakePage(page, first, count);
    std::string stem = PageName(page);
    rsp += stem + ".src " + stem + ".htm\n";
    if (!Write(wox / (stem + ".src"), WoxPage(p)) ||
        !Write(content / (stem + ".html"), HugoPage(p)))
      return false;
  }
  std::string def = "<FILE INCLUDE=../wox.def>\n<SET ROOT=\"../\" PAGE=" + name + ">\n";
  return Write(wox / "wox.rsp", rsp) && Write(wox / "wox.def", def) &&
         WriteSidebar(wox, partials, section, first, count);
}

int Generate(unsigned pages, const char* dir) {
  std::filesystem::path top = dir;
  unsigned sections = flat ? 1 : SECTIONS;
  std::string rsp = flat ? "; " + std::to_string(pages) + " pages in one directory\n"
                         : "; " + std::to_string(pages) + " pages in " + std::to_string(SECTIONS) +
                               " sections, each built in its own directory\n";
  unsigned first = 0;
  for (unsigned section = 0; section < sections; ++section) {
    unsigned count = pages / sections + (section < pages % sections ? 1 : 0);
    if (!WriteSection(top, section, first, count)) return 1;
    rsp += SectionName(section) + "/\n";
    first += count;
  }
  return Write(top / "wox" / "wox.rsp", rsp) ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  int arg = 1;
  if (argc > 1 && strcmp(argv[1], "--flat") == 0) {
    flat = true;
    ++arg;
  }
  long pages = argc == arg + 2 ? atol(argv[arg]) : 0;
  if (pages < static_cast<long>(SECTIONS) || pages > 1000000) {
    fputs("usage: sitegen [--flat] PAGES DIR (PAGES from 10 to 1000000)\n", stderr);
    return 2;
  }
  return Generate(static_cast<unsigned>(pages), argv[arg + 1]);
}
