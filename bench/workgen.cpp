// Workload generator for bench/run.sh: deterministic inputs for wox and for
// the macro processors it is measured against, from a fixed seed, so every
// machine measures the same bytes. Each workload comes in three flavours
// (wox, m4 -P, gpp -H) that ask for the same substitutions and produce the
// same non-empty output lines. Line ends are CR LF, as wox writes them, so
// that wox's output can be compared with its input.
//
//   workgen html BYTES                     plain HTML, about one tag per 30 bytes
//   workgen macros DEFS REFS FLAVOUR       DEFS macros, REFS references in values
//   workgen include COUNT FLAVOUR PART     COUNT includes of PART, two parameters
//   workgen block COUNT FLAVOUR            COUNT replays of a block, two parameters
//   workgen realhtml BYTES                 real pages, named on standard input
//
// The main input goes to standard output; `include` also writes PART.
//
// `realhtml` reads the NUL-separated file names on standard input, in that
// order, and writes the files one after another, the whole set again and
// again, until BYTES are written (it stops at the end of a file). Files
// holding a NUL byte (UTF-16 pages) are left out. Each file is made safe for
// all the tools alike: the contents of script elements are dropped (a `<` in
// a script would start a tag for wox), a `<` that starts no tag becomes
// `&lt;`, and a backquote becomes `&#96;` (m4 would take it for a quote). A
// line on standard error gives the counts: files named, files used, their
// bytes as read, and as written once.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr uint64_t SEED = 0x776F782D62656E63;  // fixed: the inputs never change

// splitmix64: small, fast and the same everywhere.
uint64_t state = SEED;
uint64_t Next() {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}
unsigned Below(unsigned n) { return static_cast<unsigned>(Next() % n); }

// No character any of the three tools treats specially in plain text:
// no '$' (wox), no backquote or '#' (m4), no backslash (gpp).
const char* const WORDS[] = {
    "the",     "of",     "and",    "a",       "to",      "in",       "is",      "you",
    "that",    "it",     "he",     "was",     "for",     "on",       "are",     "as",
    "with",    "his",    "they",   "at",      "be",      "this",     "have",    "from",
    "or",      "one",    "had",    "by",      "word",    "but",      "not",     "what",
    "all",     "were",   "we",     "when",    "your",    "can",      "said",    "there",
    "use",     "an",     "each",   "which",   "she",     "do",       "how",     "their",
    "if",      "will",   "up",     "other",   "about",   "out",      "many",    "then",
    "them",    "these",  "so",     "some",    "her",     "would",    "make",    "like",
    "garden",  "river",  "market", "station", "winter",  "library",  "harbour", "village",
    "machine", "letter", "season", "picture", "journey", "question", "evening", "country",
};
constexpr unsigned WORD_COUNT = sizeof WORDS / sizeof WORDS[0];
const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

const char* Word() { return WORDS[Below(WORD_COUNT)]; }

// Writes n words separated by blanks, the first capitalised when asked.
void Words(FILE* out, unsigned n, bool capital) {
  for (unsigned i = 0; i < n; ++i) {
    const char* w = Word();
    if (i > 0) fputc(' ', out);
    if (i == 0 && capital) {
      fputc(w[0] - 'a' + 'A', out);
      fputs(w + 1, out);
    } else {
      fputs(w, out);
    }
  }
}

// One blog post: headings, links, inline markup, a list, an image with its
// size and ALT text (so no image file is opened), and a comment.
void Post(FILE* out, unsigned id) {
  fprintf(out, "<div class=\"post\" id=\"post-%u\">\r\n", id);
  fprintf(out, "<h2><a href=\"/posts/%u.html\">", id);
  Words(out, 2 + Below(3), true);
  fputs("</a></h2>\r\n", out);
  unsigned month = Below(12);
  fprintf(out,
          "<p class=\"meta\">By <a href=\"/authors/%s.html\">%s</a> on "
          "<time datetime=\"2024-%02u-%02u\">%s %u</time></p>\r\n",
          Word(), Word(), month + 1, 1 + Below(28), MONTHS[month], 1 + Below(28));
  for (unsigned paragraph = 0, n = 2 + Below(4); paragraph < n; ++paragraph) {
    fputs("<p>", out);
    Words(out, 8 + Below(12), true);
    fputs(" <em>", out);
    Words(out, 1, false);
    fputs("</em> ", out);
    Words(out, 7 + Below(12), false);
    fprintf(out, " <a href=\"/tags/%s.html\" title=\"%s %s\">%s</a> ", Word(), Word(), Word(),
            Word());
    Words(out, 7 + Below(12), false);
    fputs(" <strong>", out);
    Words(out, 1, false);
    fputs("</strong> ", out);
    Words(out, 7 + Below(12), false);
    fputs(".</p>\r\n", out);
  }
  fputs("<ul class=\"links\">\r\n", out);
  for (unsigned item = 0, n = 2 + Below(4); item < n; ++item) {
    fprintf(out, "<li><a href=\"/p/%u.html\">", Below(100000));
    Words(out, 1 + Below(2), true);
    fputs("</a></li>\r\n", out);
  }
  fputs("</ul>\r\n", out);
  fprintf(out, "<img src=\"/img/%u.jpg\" alt=\"%s %s\" width=\"%u\" height=\"%u\">\r\n", id, Word(),
          Word(), 160 + Below(480), 120 + Below(360));
  fprintf(out, "<!-- end of post %u -->\r\n</div>\r\n", id);
}

int Html(long long bytes) {
  FILE* out = stdout;
  fputs(
      "<!DOCTYPE html>\r\n<html lang=\"en\">\r\n<head>\r\n<meta charset=\"utf-8\">\r\n"
      "<title>The weekly journal</title>\r\n"
      "<link rel=\"stylesheet\" href=\"/css/site.css\">\r\n</head>\r\n<body>\r\n",
      out);
  // Posts are made in memory first: standard output may be a pipe, which
  // cannot tell how much has been written.
  long long written = 0;
  for (unsigned id = 1; written < bytes; ++id) {
    char* text = nullptr;
    size_t length = 0;
    FILE* post = open_memstream(&text, &length);
    if (!post) return 1;
    Post(post, id);
    fclose(post);
    fwrite(text, 1, length, out);
    written += static_cast<long long>(length);
    free(text);
  }
  fputs("</body>\r\n</html>\r\n", out);
  return 0;
}

enum Flavour { WOX, M4, GPP };

int ParseFlavour(const char* text, Flavour* flavour) {
  if (strcmp(text, "wox") == 0)
    *flavour = WOX;
  else if (strcmp(text, "m4") == 0)
    *flavour = M4;
  else if (strcmp(text, "gpp") == 0)
    *flavour = GPP;
  else
    return 0;
  return 1;
}

// A reference to the macro numbered n, in the flavour's own syntax.
void Reference(FILE* out, Flavour flavour, unsigned n) {
  switch (flavour) {
    case WOX:
      fprintf(out, "${M%05u}", n);
      break;
    case M4:
      fprintf(out, "M%05u", n);
      break;
    case GPP:
      fprintf(out, "<#M%05u>", n);
      break;
  }
}

// The definitions come first, one a line, then lines of four references
// each in the attribute values of a link.
int Macros(unsigned defs, unsigned refs, Flavour flavour) {
  FILE* out = stdout;
  for (unsigned n = 0; n < defs; ++n) {
    const char* w = Word();
    switch (flavour) {
      case WOX:
        fprintf(out, "<SET M%05u=\"%s%u\">\r\n", n, w, n);
        break;
      case M4:
        fprintf(out, "m4_define(`M%05u',`%s%u')m4_dnl\r\n", n, w, n);
        break;
      case GPP:
        fprintf(out, "<#define M%05u|%s%u>\r\n", n, w, n);
        break;
    }
  }
  for (unsigned done = 0; done < refs; done += 4) {
    fputs("<li><a href=\"/s/", out);
    Reference(out, flavour, Below(defs));
    fputs(".html\" class=\"nav ", out);
    Reference(out, flavour, Below(defs));
    fputs("\" title=\"", out);
    Reference(out, flavour, Below(defs));
    fputc(' ', out);
    Reference(out, flavour, Below(defs));
    fprintf(out, "\">%s</a></li>\r\n", Word());
  }
  return 0;
}

// The parameters, then the include, on one line per include.
int Include(unsigned count, Flavour flavour, const char* part) {
  FILE* body = fopen(part, "wb");
  if (!body) {
    perror(part);
    return 1;
  }
  const char* href = flavour == WOX ? "${HREF}" : flavour == M4 ? "HREF" : "<#HREF>";
  const char* title = flavour == WOX ? "${TITLE}" : flavour == M4 ? "TITLE" : "<#TITLE>";
  fprintf(body, "<li class=\"item\"><a href=\"%s\" title=\"%s\">read more</a></li>\r\n", href,
          title);
  fclose(body);
  FILE* out = stdout;
  for (unsigned n = 0; n < count; ++n) {
    const char* a = Word();
    const char* b = Word();
    unsigned page = Below(100000);
    switch (flavour) {
      case WOX:
        fprintf(out, "<FILE INCLUDE=%s TITLE=\"%s %s\" HREF=\"/p/%u.html\">\r\n", part, a, b, page);
        break;
      case M4:
        fprintf(
            out,
            "m4_define(`TITLE',`%s %s')m4_define(`HREF',`/p/%u.html')m4_include(`%s')m4_dnl\r\n", a,
            b, page, part);
        break;
      case GPP:
        fprintf(out, "<#define TITLE|%s %s><#define HREF|/p/%u.html><#include %s>\r\n", a, b, page,
                part);
        break;
    }
  }
  return 0;
}

// One block declared, then replayed with a link and a title; the title is
// used both in an attribute and as text.
int Block(unsigned count, Flavour flavour) {
  FILE* out = stdout;
  switch (flavour) {
    case WOX:
      fputs(
          "<BLOCK cardblock>\r\n<div class=\"card\"><h3><a href=\"${HREF}\" title=\"${TITLE}\">"
          "<USE TITLE></a></h3></div>\r\n</BLOCK>\r\n",
          out);
      break;
    case M4:
      fputs(
          "m4_define(`cardblock',`<div class=\"card\"><h3><a href=\"$1\" title=\"$2\">$2</a></h3>"
          "</div>')m4_dnl\r\n",
          out);
      break;
    case GPP:
      fputs(
          "<#define cardblock|<div class=\"card\"><h3><a href=\"#1\" title=\"#2\">#2</a></h3>"
          "</div>>\r\n",
          out);
      break;
  }
  for (unsigned n = 0; n < count; ++n) {
    const char* a = Word();
    const char* b = Word();
    unsigned page = Below(100000);
    switch (flavour) {
      case WOX:
        fprintf(out, "<USE cardblock HREF=\"/p/%u.html\" TITLE=\"%s %s\">\r\n", page, a, b);
        break;
      case M4:
        fprintf(out, "cardblock(/p/%u.html,%s %s)\r\n", page, a, b);
        break;
      case GPP:
        fprintf(out, "<#cardblock /p/%u.html|%s %s>\r\n", page, a, b);
        break;
    }
  }
  return 0;
}

// Whether text[at...] starts with word, letters compared without case.
bool StartsWithNoCase(const std::string& text, size_t at, const char* word) {
  size_t n = strlen(word);
  if (text.size() - at < n) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != word[i]) return false;
  }
  return true;
}

bool StartsTag(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '/' || c == '!' || c == '?';
}

std::string MakeSafe(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '<' && StartsWithNoCase(text, i, "<script") && i + 7 < text.size() &&
        (text[i + 7] == '>' || text[i + 7] == ' ' || text[i + 7] == '\t' || text[i + 7] == '\n' ||
         text[i + 7] == '\r')) {
      size_t open_end = text.find('>', i);
      if (open_end == std::string::npos) open_end = text.size() - 1;
      out.append(text, i, open_end + 1 - i);
      size_t close = open_end + 1;
      while (close < text.size() && !StartsWithNoCase(text, close, "</script")) ++close;
      i = close - 1;
    } else if (c == '<' && (i + 1 == text.size() || !StartsTag(text[i + 1]))) {
      out += "&lt;";
    } else if (c == '`') {
      out += "&#96;";
    } else {
      out += c;
    }
  }
  return out;
}

bool ReadFile(const std::string& name, std::string* text) {
  FILE* in = fopen(name.c_str(), "rb");
  if (!in) {
    perror(name.c_str());
    return false;
  }
  char buffer[65536];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, in)) > 0) text->append(buffer, n);
  bool ok = !ferror(in);
  fclose(in);
  return ok;
}

int RealHtml(long long bytes) {
  std::vector<std::string> pages;
  std::string name;
  long long named = 0, read = 0, safe = 0;
  for (int c; (c = getchar()) != EOF;) {
    if (c != '\0') {
      name += static_cast<char>(c);
      continue;
    }
    ++named;
    std::string text;
    if (!ReadFile(name, &text)) return 1;
    name.clear();
    if (text.empty() || memchr(text.data(), '\0', text.size())) continue;
    read += static_cast<long long>(text.size());
    pages.push_back(MakeSafe(text));
    safe += static_cast<long long>(pages.back().size());
  }
  fprintf(stderr, "%lld %zu %lld %lld\n", named, pages.size(), read, safe);
  if (pages.empty()) {
    fputs("workgen: no usable HTML file named\n", stderr);
    return 1;
  }
  for (long long written = 0; written < bytes;) {
    for (const std::string& page : pages) {
      if (written >= bytes) break;
      fwrite(page.data(), 1, page.size(), stdout);
      written += static_cast<long long>(page.size());
    }
  }
  return fflush(stdout) == 0 ? 0 : 1;
}

int Usage() {
  fputs(
      "usage: workgen html BYTES | macros DEFS REFS FLAVOUR | include COUNT FLAVOUR PART |"
      " block COUNT FLAVOUR | realhtml BYTES\n       FLAVOUR: wox, m4 or gpp\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* kind = argv[1];
  Flavour flavour;
  if (strcmp(kind, "html") == 0 && argc == 3) return Html(atoll(argv[2]));
  if (strcmp(kind, "realhtml") == 0 && argc == 3) return RealHtml(atoll(argv[2]));
  if (strcmp(kind, "macros") == 0 && argc == 5 && ParseFlavour(argv[4], &flavour)) {
    unsigned defs = static_cast<unsigned>(atol(argv[2]));
    if (defs == 0) return Usage();
    return Macros(defs, static_cast<unsigned>(atol(argv[3])), flavour);
  }
  if (strcmp(kind, "include") == 0 && argc == 5 && ParseFlavour(argv[3], &flavour)) {
    return Include(static_cast<unsigned>(atol(argv[2])), flavour, argv[4]);
  }
  if (strcmp(kind, "block") == 0 && argc == 4 && ParseFlavour(argv[3], &flavour)) {
    return Block(static_cast<unsigned>(atol(argv[2])), flavour);
  }
  return Usage();
}
