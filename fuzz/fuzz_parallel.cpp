// Fuzz target: a site generated from the input (a response file of several
// pages with random settings) built one page at a time and in parallel from
// identical fresh copies; console, exit code and files left must match.
// No command can run: the builds may not start any program (seccomp).
#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sanitizer/common_interface_defs.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/run.h"
#include "platform/console.h"
#include "platform/cwd.h"

// ---- Limits and fixed names

constexpr uint32_t MAX_PAGES = 8;
constexpr uint32_t MAX_LINES = 10;
constexpr uint32_t MAX_FRAGMENTS = 8;
constexpr uint32_t MAX_NESTING = 2;
constexpr uint32_t OUTPUT_NAMES = 6;
// A build that takes longer than this hangs: it is killed and reported.
constexpr unsigned BUILD_SECONDS = 20;
// Sources and fixed files are old; outputs that exist before the run are
// newer than them, and older than anything the run writes.
constexpr time_t SOURCE_TIME = 1000000000;
constexpr time_t OLD_OUTPUT_TIME = 1300000000;
// The exit code of a build child that could not set itself up.
constexpr int CHILD_SETUP_FAILED = 120;

#if defined(__x86_64__)
constexpr uint32_t NATIVE_ARCH = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr uint32_t NATIVE_ARCH = AUDIT_ARCH_AARCH64;
#else
#error "the command sandbox knows only x86-64 and AArch64"
#endif

// ---- The input, read as a series of choices

struct Choices {
  const uint8_t* data;
  size_t size;
  size_t at;
};

// A number below range; 0 once the input is used up.
static uint32_t Pick(Choices* in, uint32_t range) {
  if (range <= 1 || in->at >= in->size) return 0;
  return in->data[in->at++] % range;
}

// One chance in outOf; never once the input is used up.
static bool Chance(Choices* in, uint32_t outOf) { return Pick(in, outOf) == outOf - 1; }

template <size_t N>
static const char* PickFrom(Choices* in, const char* const (&names)[N]) {
  return names[Pick(in, N)];
}

// Plain text: no delimiter of any kind and no '$', so that it never forms
// a tag or a macro reference.
static std::string Words(Choices* in, uint32_t most) {
  static constexpr char LETTERS[] = "abcdefghijklmnopqrstuvwxyz0123456789 .,;:!?-_()'&#/";
  std::string text;
  uint32_t length = 1 + Pick(in, most);
  for (uint32_t i = 0; i < length; ++i) text += LETTERS[Pick(in, sizeof LETTERS - 1)];
  return text;
}

// A macro value: one word of letters and digits, so that a reference to it
// inside a tag stays one attribute value.
static std::string Value(Choices* in) {
  static constexpr const char* VALUES[] = {"1", "x", "yes", "Yes", "no", "a1", "0"};
  if (!Chance(in, 4)) return PickFrom(in, VALUES);
  std::string word;
  uint32_t length = 1 + Pick(in, 6);
  for (uint32_t i = 0; i < length; ++i)
    word += "abcdefghijklmnopqrstuvwxyz0123456789"[Pick(in, 36)];
  return word;
}

// ---- The site

struct SiteFile {
  std::string name;
  std::string text;
  time_t modified;
  mode_t mode;
};

struct Site {
  std::vector<std::string> directories;
  std::vector<SiteFile> files;
  std::vector<std::string> options;  // of the command line, before the response file
  uint32_t jobs;                     // of the parallel build
  bool together;                     // standard output and error into one file
};

static void AddFile(Site* site, const std::string& name, const std::string& text) {
  site->files.push_back({name, text, SOURCE_TIME, 0644});
}

// What generating the site keeps track of.
struct Generator {
  Choices* in;
  Site* site;
  char open;  // the delimiters the next page is expected to start with
  char close;
  uint32_t pages;
  bool pageMade[MAX_PAGES];
  bool pageNamesOutputs[MAX_PAGES];  // it includes or shows a file the run may write
  std::vector<std::string> written;  // outputs of the lines so far, in the site's terms
  bool defaultWritten;               // one of them is wox.def, which every page reads
  uint32_t freshOutputs;
  bool outDirectory;  // out/ exists
};

static void SetDelimiters(Generator* gen, const char* form) {
  if (std::strcmp(form, "SQUARE") == 0) {
    gen->open = '[';
    gen->close = ']';
  } else if (std::strcmp(form, "CURLY") == 0) {
    gen->open = '{';
    gen->close = '}';
  } else {
    gen->open = '<';
    gen->close = '>';
  }
}

// ---- Pages

struct PageWriter {
  Generator* gen;
  std::string text;
  const char* up;     // "" in the site's directory, "../" in sub/
  bool namesOutputs;  // it includes or shows a file the run may write
  bool crlf;          // its lines end in CR LF
};

static void Line(PageWriter* page) { page->text += page->crlf ? "\r\n" : "\n"; }

// A tag of wox's own, in the delimiters the page is expected to be in.
static void Own(PageWriter* page, const std::string& body) {
  page->text += page->gen->open;
  page->text += body;
  page->text += page->gen->close;
}

static std::string MacroName(Choices* in) { return "N" + std::to_string(1 + Pick(in, 3)); }

// An output name. Now and then one that changes what later pages find: a
// project default file, a file on the include search path, a picture; or
// the response file itself, which is refused.
static std::string OutputName(Generator* gen, const char* up) {
  Choices* in = gen->in;
  static constexpr const char* SPECIAL[] = {"wox.def", "sp.inc", "gone.gif", "wox.rsp"};
  if (Chance(in, 10)) return std::string(up) + PickFrom(in, SPECIAL);
  if (Chance(in, 5)) return std::string(up) + "inc/g.inc";
  // out/ may be missing: the page cannot be written then.
  if ((gen->outDirectory || Chance(in, 4)) && Chance(in, 4)) {
    return std::string(up) + "out/o" + std::to_string(1 + Pick(in, 3)) + ".htm";
  }
  return std::string(up) + "o" + std::to_string(1 + Pick(in, OUTPUT_NAMES)) + ".htm";
}

static void FragmentsInto(PageWriter* page, uint32_t count, uint32_t depth, bool mayChange);
static void SearchFragment(PageWriter* page);

static void SetFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string name = MacroName(in);
  switch (Pick(in, 4)) {
    case 1:
      Own(page, "SET " + name);
      break;
    case 2:
      Own(page, "SET " + name + "=\"" + Value(in) + " " + Value(in) + "\"");
      break;
    case 3:
      Own(page, "SET " + name + "=" + Value(in) + " " + MacroName(in) + "=" + Value(in));
      break;
    default:
      Own(page, "SET " + name + "=" + Value(in));
  }
}

static void UseFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string name = MacroName(in);
  if (Chance(in, 5)) {
    Own(page, "USE " + name);  // fails the page when nothing set it
  } else {
    Own(page, "IF " + name);
    Own(page, "USE " + name);
    Own(page, "/IF");
  }
}

static std::string Condition(Choices* in) {
  std::string test = MacroName(in);
  if (Chance(in, 2)) test += "=" + Value(in);
  switch (Pick(in, 3)) {
    case 1:
      return "IF NOT " + test;
    case 2:
      return "IF " + test + " NOT";
    default:
      return "IF " + test;
  }
}

static void IfFragment(PageWriter* page, uint32_t depth, bool mayChange) {
  Choices* in = page->gen->in;
  Own(page, Condition(in));
  FragmentsInto(page, 1 + Pick(in, 2), depth + 1, mayChange);
  if (Chance(in, 2)) {
    Own(page, "ELSE");
    FragmentsInto(page, 1 + Pick(in, 2), depth + 1, mayChange);
  }
  Own(page, "/IF");
}

// An IF block left open for a later page to close, or a closing tag for
// one that an earlier page left open.
static void OpenBlockFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  static constexpr const char* FORMS[] = {"IF NOT N9", "/IF", "IF N1", "IF NOT N9", "ELSE"};
  Own(page, PickFrom(in, FORMS));
}

static void BlockFragment(PageWriter* page, uint32_t depth) {
  Choices* in = page->gen->in;
  std::string name = "B" + std::to_string(1 + Pick(in, 2));
  Own(page, "BLOCK " + name);
  page->text += "block " + Words(in, 8);
  FragmentsInto(page, Pick(in, 2), depth + 1, false);
  Own(page, "/BLOCK");
  if (Chance(in, 4)) return;
  if (Chance(in, 2)) {
    Own(page, "USE " + name + " " + MacroName(in) + "=" + Value(in));
  } else {
    Own(page, "USE " + name);
  }
}

static void DefFragment(PageWriter* page, uint32_t depth) {
  Choices* in = page->gen->in;
  std::string name = "T" + std::to_string(1 + Pick(in, 2));
  Own(page, "DEF NAME=" + name + " OPTION=\"A\"");
  page->text += "meta ";
  Own(page, "USE A");
  FragmentsInto(page, Pick(in, 2), depth + 1, false);
  Own(page, "/DEF");
  if (!Chance(in, 4)) Own(page, name + " A=" + Value(in));
}

static void IncludeFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string up = page->up;
  switch (Pick(in, 5)) {
    case 1:
      Own(page, "FILE INCLUDE=" + up + "inc/b.inc");
      break;
    case 2:
      if (!Chance(in, 4)) SearchFragment(page);
      Own(page, "FILE INCLUDE=sp.inc");  // along the search path, missing, or written
      page->namesOutputs = true;
      break;
    case 3:
      Own(page, "FILE INCLUDE=" + up + "inc/a.inc " + MacroName(in) + "=" + Value(in));
      break;
    case 4:
      Own(page, "FILE INCLUDE=" + up + (Chance(in, 3) ? "missing.inc" : "inc/b.inc NOT=1"));
      break;
    default:
      Own(page, "FILE INCLUDE=" + up + "inc/a.inc");
  }
}

// A file that an earlier page may have written, included or shown: as a
// rule one that an earlier line names as its output.
static void OutputLookFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  const std::vector<std::string>& written = page->gen->written;
  std::string name;
  if (!written.empty() && !Chance(in, 4)) {
    name = page->up + written[Pick(in, static_cast<uint32_t>(written.size()))];
  } else if (Chance(in, 3)) {
    name = OutputName(page->gen, page->up);  // written later, or never
  } else {
    page->text += Words(in, 6);
    return;
  }
  page->namesOutputs = true;
  if (Chance(in, 3)) {
    Own(page, "FILE NAME=" + name + " SIZE");
  } else {
    Own(page, "FILE INCLUDE=" + name);
  }
}

static void SearchFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string up = page->up;
  switch (Pick(in, 4)) {
    case 1:
      Own(page, "FILE SEARCH=\"" + up + "dir2;" + up + "dir1\"");
      break;
    case 2:
      Own(page, "FILE SEARCH");
      break;
    case 3:
      Own(page, "FILE SEARCH=\"" + up + "dir2\"");
      break;
    default:
      Own(page, "FILE SEARCH=\"" + up + "dir1\"");
  }
}

static void OptFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  static constexpr const char* WORDS[] = {
      "QUIET",         "VERBOSE",       "CONDENSE",   "NOCONDENSE", "EOL=CRLF",   "EOL=LF",
      "MSGFORMAT=GNU", "MSGFORMAT=WOX", "PRECIOUS",   "NODEPEND",   "NOIMGXY",    "FOO",
      "DELIM=SQUARE",  "DELIM=CURLY",   "DELIM=HTML", "KEEPTEMP",   "NOPRECIOUS", "NOSAFE"};
  const char* word = PickFrom(in, WORDS);
  Own(page, std::string("OPT ") + word);
  if (std::strncmp(word, "DELIM=", 6) == 0) SetDelimiters(page->gen, word + 6);
}

static void FileInformationFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string up = page->up;
  switch (Pick(in, 5)) {
    case 1:
      Own(page, "FILE DATE=\"%Y-%m-%d\"");  // of the source: its time is fixed
      break;
    case 2:
      Own(page, "FILE NAME=" + up + "inc/a.inc SIZE=KBYTE PRECISION=2");
      break;
    case 3:
      Own(page, "FILE NAME=" + up + "img.gif SIZE");
      break;
    case 4:
      Own(page, "FILE TEMPLATE=" + up + "page.tpl");
      break;
    default:
      Own(page, "FILE NAME");
  }
}

static void HtmlFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  std::string up = page->up;
  switch (Pick(in, 6)) {
    case 1:
      page->text += "<IMG SRC=\"" + up + "img.gif\">";
      break;
    case 2:
      Own(page, "ALTTEXT NAME=img.gif TEXT=\"a picture\"");
      break;
    case 3:
      page->text += "<PRE>\n  kept  " + Words(in, 6) + "\n</PRE>";
      break;
    case 4:
      page->text += "</BODY>";
      break;
    case 5:
      page->text += "<p class=\"${" + MacroName(in) + "}\">" + Words(in, 6) + "</p>";
      break;
    default:
      page->text += "<IMG SRC=\"" + up + "gone.gif\">";  // missing, or written
      page->namesOutputs = true;
  }
}

static void RemoveFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  if (Chance(in, 3)) {
    Own(page, "UNDEF T" + std::to_string(1 + Pick(in, 2)));  // fails unless declared
  } else {
    Own(page, "UNSET " + MacroName(in));
  }
}

static void ErrorFragment(PageWriter* page) {
  Choices* in = page->gen->in;
  static constexpr const char* FORMS[] = {"IF", "FILE", "USE NOWHERE", "IFNOT N1", "IF A B C"};
  if (Chance(in, 3)) {
    Own(page, PickFrom(in, FORMS));
  } else {
    page->text += Words(in, 4);
  }
}

// One fragment; one that changes what later pages inherit, or leaves a
// block open, only where mayChange (not inside a block or metatag body,
// whose end must be found in the delimiters it began with).
static void Fragment(PageWriter* page, uint32_t depth, bool mayChange) {
  Choices* in = page->gen->in;
  uint32_t kind = Pick(in, 16);
  if (!mayChange && (kind == 9 || kind == 10 || kind == 14)) kind = 0;
  if (depth >= MAX_NESTING && (kind == 3 || kind == 4 || kind == 5)) kind = 1;
  switch (kind) {
    case 1:
      return SetFragment(page);
    case 2:
      return UseFragment(page);
    case 3:
      return IfFragment(page, depth, mayChange);
    case 4:
      return BlockFragment(page, depth);
    case 5:
      return DefFragment(page, depth);
    case 6:
      return IncludeFragment(page);
    case 7:
      return OutputLookFragment(page);
    case 8:
      return FileInformationFragment(page);
    case 9:
      return SearchFragment(page);
    case 10:
      return OptFragment(page);
    case 11:
      return HtmlFragment(page);
    case 12:
      return RemoveFragment(page);
    case 13:
      return ErrorFragment(page);
    case 14:
      return OpenBlockFragment(page);
    default:
      page->text += Words(in, 12);
  }
}

static void FragmentsInto(PageWriter* page, uint32_t count, uint32_t depth, bool mayChange) {
  for (uint32_t i = 0; i < count; ++i) {
    Fragment(page, depth, mayChange);
    if (!Chance(page->gen->in, 3)) Line(page);
  }
}

// A page's text; whether it names a file the run may write comes back too.
static std::string PageText(Generator* gen, const char* up, bool* namesOutputs) {
  PageWriter page = {gen, "", up, false, Chance(gen->in, 8)};
  if (Chance(gen->in, 2)) {
    Own(&page, "SET N1=" + Value(gen->in));
    Line(&page);
  }
  FragmentsInto(&page, 1 + Pick(gen->in, MAX_FRAGMENTS), 0, true);
  *namesOutputs = page.namesOutputs;
  return page.text;
}

// Makes page k (p<k+1>.src) at its first use, in the delimiters expected
// there, so that the page is written as the build will read it.
static void MakePage(Generator* gen, uint32_t k) {
  if (gen->pageMade[k]) return;
  gen->pageMade[k] = true;
  std::string text = PageText(gen, "", &gen->pageNamesOutputs[k]);
  AddFile(gen->site, "p" + std::to_string(k + 1) + ".src", text);
}

// ---- Response files

static std::string OptionWords(Generator* gen) {
  static constexpr const char* WORDS[] = {
      "-CONDENSE",      "-NOCONDENSE",    "-EOL=LF",     "-EOL=CRLF", "-DELIM=HTML",
      "-DELIM=SQUARE",  "-DELIM=CURLY",   "-QUIET",      "-VERBOSE",  "-DEPEND",
      "-NODEPEND",      "-PRECIOUS",      "-NOPRECIOUS", "-IMGXY",    "-NOIMGXY",
      "-MSGFORMAT=GNU", "-MSGFORMAT=WOX", "-KEEPTEMP",   "-SAFE",     "-NOSAFE",
      "-FOO",           "/QUIET",         "--VERBOSE",   "-JOBS=2"};
  std::string words;
  uint32_t count = Pick(gen->in, 3);
  for (uint32_t i = 0; i < count; ++i) {
    const char* word = PickFrom(gen->in, WORDS);
    if (std::strncmp(word, "-DELIM=", 7) == 0) SetDelimiters(gen, word + 7);
    words += word;
    words += ' ';
  }
  return words;
}

static void NoteWritten(Generator* gen, const std::string& output) {
  gen->written.push_back(output);
  if (output == "wox.def") gen->defaultWritten = true;
}

// The output of a line for page k. A page that names a file the run may
// write never gets an output that an earlier line wrote: whether it is up
// to date would then hang on two times the run itself set, which differ
// from one build to the next.
static std::string PageOutput(Generator* gen, uint32_t k) {
  std::string output = OutputName(gen, "");
  bool rewritten =
      std::find(gen->written.begin(), gen->written.end(), output) != gen->written.end();
  if (rewritten && (gen->pageNamesOutputs[k] || gen->defaultWritten)) {
    output = "fresh" + std::to_string(++gen->freshOutputs) + ".htm";
  }
  NoteWritten(gen, output);
  return output;
}

// The output of a line whose source names no file the run writes.
static std::string WrittenOutput(Generator* gen) {
  std::string output = OutputName(gen, "");
  NoteWritten(gen, output);
  return output;
}

static std::string PageLine(Generator* gen) {
  Choices* in = gen->in;
  std::string before = OptionWords(gen);
  uint32_t k = Pick(in, gen->pages);
  MakePage(gen, k);
  std::string line = before + "p" + std::to_string(k + 1) + ".src " + PageOutput(gen, k);
  if (Chance(in, 3)) line += " " + OptionWords(gen);
  if (Chance(in, 12)) line += " extra.htm";  // warned of
  if (Chance(in, 12)) line += " ; a comment";
  return line;
}

// sub/wox.rsp, read in the directory form: its names are relative to sub/.
// Made once, for one line: a second reading would write its outputs again.
static bool MakeSubdirectory(Generator* gen) {
  Choices* in = gen->in;
  if (std::find(gen->site->directories.begin(), gen->site->directories.end(), "sub") !=
      gen->site->directories.end()) {
    return false;
  }
  gen->site->directories.push_back("sub");
  bool namesOutputs;
  AddFile(gen->site, "sub/s1.src", PageText(gen, "../", &namesOutputs));
  std::string lines;
  uint32_t count = 1 + Pick(in, 2);
  for (uint32_t i = 0; i < count; ++i) {
    std::string output = Chance(in, 3)
                             ? "../o" + std::to_string(1 + Pick(in, OUTPUT_NAMES)) + ".htm"
                             : "s" + std::to_string(1 + i) + ".htm";
    if (namesOutputs) output = "s" + std::to_string(1 + i) + ".htm";
    gen->written.push_back(output.compare(0, 3, "../") == 0 ? output.substr(3) : "sub/" + output);
    lines += OptionWords(gen) + "s1.src " + output + "\n";
  }
  AddFile(gen->site, "sub/wox.rsp", lines);
  if (Chance(in, 2)) AddFile(gen->site, "sub/wox.def", "<SET SHARED=sub>\n");
  return true;
}

static std::string ResponseLine(Generator* gen, uint32_t depth);

// A response file named on a line of its own, read in the same directory;
// its name.
static std::string MakeNestedFile(Generator* gen, uint32_t depth) {
  std::string lines;
  uint32_t count = 1 + Pick(gen->in, 2);
  for (uint32_t i = 0; i < count; ++i) lines += ResponseLine(gen, depth + 1) + "\n";
  std::string name = "more" + std::to_string(gen->site->files.size()) + ".rsp";
  AddFile(gen->site, name, lines);
  return name;
}

static std::string ResponseLine(Generator* gen, uint32_t depth) {
  Choices* in = gen->in;
  switch (Pick(in, 16)) {
    case 1:
      return OptionWords(gen) + "-CONDENSE";
    case 2:
      return "; a comment line";
    case 3:
      return " \t ";
    case 4:
      if (!Chance(in, 3)) break;
      return "missing.src " + WrittenOutput(gen);  // fails the run
    case 5:
      if (depth > 0 || !MakeSubdirectory(gen)) break;
      return "sub/";
    case 6:
      if (depth > 0) break;
      return MakeNestedFile(gen, depth);
    case 7:
      if (!Chance(in, 3)) break;
      MakePage(gen, 0);
      return "p1.src -";  // the page on standard output
    case 8:
      if (!Chance(in, 3)) break;
      return "- " + WrittenOutput(gen);  // standard input, which is empty
    case 9:
      if (!Chance(in, 4)) break;
      return "p1.src " + std::string(5000, ' ') + "x";  // too long: an error
    default:
      break;
  }
  return PageLine(gen);
}

static std::string ResponseText(Generator* gen) {
  std::string text;
  uint32_t count = 2 + Pick(gen->in, MAX_LINES - 1);
  for (uint32_t i = 0; i < count; ++i) {
    text += ResponseLine(gen, 0);
    text += Chance(gen->in, 16) ? "\n\n" : "\n";  // an empty line ends the file
  }
  return text;
}

// ---- The site's fixed files

static void AddFixedFiles(Generator* gen) {
  Site* site = gen->site;
  Choices* in = gen->in;
  site->directories = {"inc", "dir1", "dir2"};
  AddFile(site, "inc/a.inc", "<SET A1=from-a>part a <USE A1>\n");
  AddFile(site, "inc/b.inc", "<IF N1>b with N1 <USE N1><ELSE>b without N1</IF>\n");
  AddFile(site, "dir1/sp.inc", "sp from dir1\n");
  AddFile(site, "dir2/sp.inc", "sp from dir2 <FILE INCLUDE=inc/a.inc>\n");
  AddFile(site, "page.tpl", "<FILE NAME>|<FILE DATE=\"%Y\">\n</BODY>\n");
  AddFile(site, "img.gif", std::string("GIF89a\x78\x00\x3c\x00\x00\x00\x00", 13));
  if (Chance(in, 2)) {
    static constexpr const char* OPTS[] = {
        "", "<OPT QUIET>", "<OPT CONDENSE>", "<OPT EOL=CRLF>", "<OPT NODEPEND>", "<OPT PRECIOUS>"};
    AddFile(site, "wox.def",
            std::string("<SET SHARED=def><BLOCK CARD>card <USE SHARED></BLOCK>") +
                PickFrom(in, OPTS) + "\n");
  }
  gen->outDirectory = Chance(in, 2);
  if (gen->outDirectory) site->directories.push_back("out");
}

// Outputs that exist before the run: older than nothing the run writes,
// newer than the sources, of various modes.
static void AddOldOutputs(Generator* gen) {
  static constexpr mode_t MODES[] = {0644, 0600, 0444, 0755};
  for (uint32_t i = 1; i <= OUTPUT_NAMES; ++i) {
    if (!Chance(gen->in, 3)) continue;
    std::string text = "<p>old output " + std::to_string(i) + "</p>\n";
    gen->site->files.push_back(
        {"o" + std::to_string(i) + ".htm", text, OLD_OUTPUT_TIME, MODES[Pick(gen->in, 4)]});
  }
  if (Chance(gen->in, 3)) {
    gen->site->files.push_back({"inc/g.inc", "old g\n", OLD_OUTPUT_TIME, 0644});
  }
}

static void AddCommandLine(Generator* gen) {
  static constexpr const char* OPTIONS[] = {"-SAFE",  "-NODEPEND", "-MSGFORMAT=GNU", "-CONDENSE",
                                            "-QUIET", "-EOL=CRLF", "-DELIM=SQUARE"};
  uint32_t count = Pick(gen->in, 3);
  for (uint32_t i = 0; i < count; ++i) {
    const char* option = PickFrom(gen->in, OPTIONS);
    if (std::strcmp(option, "-DELIM=SQUARE") == 0) SetDelimiters(gen, "SQUARE");
    gen->site->options.push_back(option);
  }
}

static void GenerateSite(Choices* in, Site* site) {
  Generator gen = {};
  gen.in = in;
  gen.site = site;
  gen.open = '<';
  gen.close = '>';
  site->jobs = 2 + Pick(in, 3);
  site->together = Chance(in, 3);
  gen.pages = 2 + Pick(in, MAX_PAGES - 1);
  AddCommandLine(&gen);
  AddFixedFiles(&gen);
  AddOldOutputs(&gen);
  AddFile(site, "wox.rsp", ResponseText(&gen));
}

// ---- The scratch directory

static std::string scratch;   // made once; every build runs in scratch/site
static std::string siteRoot;  // scratch/site
static std::string tempRoot;  // scratch/tmp: TEMP of the builds
static std::string consoleRoot;
static pid_t fuzzerProcess;

// In memory that every build and its workers share: set when a sanitizer
// report or an abort ended one of them, a worker included (whose end the
// build itself would take for a lost page and build again).
struct Watch {
  std::atomic<int32_t> died;
};
static Watch* watch;

static int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) {
  return remove(path) == 0 ? 0 : -1;
}

static void RemoveTree(const std::string& path) {
  if (access(path.c_str(), F_OK) != 0) return;
  if (nftw(path.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS) != 0) {
    std::fprintf(stderr, "fuzz_parallel: unable to remove %s\n", path.c_str());
    std::abort();
  }
}

static void WriteWhole(const std::string& path, const std::string& text, mode_t mode) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0 || write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
      fchmod(fd, mode) != 0 || close(fd) != 0) {
    std::fprintf(stderr, "fuzz_parallel: unable to write %s\n", path.c_str());
    std::abort();
  }
}

static std::string ReadWhole(const std::string& path) {
  std::string text;
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return text;
  char buffer[65536];
  ssize_t n;
  while ((n = read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  close(fd);
  return text;
}

static void WriteSite(const Site* site, const std::string& root) {
  if (mkdir(root.c_str(), 0755) != 0) std::abort();
  for (const std::string& directory : site->directories) {
    if (mkdir((root + "/" + directory).c_str(), 0755) != 0) std::abort();
  }
  for (const SiteFile& file : site->files) {
    std::string path = root + "/" + file.name;
    WriteWhole(path, file.text, file.mode);
    struct timespec times[2] = {{file.modified, 0}, {file.modified, 0}};
    if (utimensat(AT_FDCWD, path.c_str(), times, 0) != 0) std::abort();
  }
}

static void MakeSiteCopy(const Site* site) {
  RemoveTree(siteRoot);
  RemoveTree(tempRoot);
  if (mkdir(tempRoot.c_str(), 0700) != 0) std::abort();
  WriteSite(site, siteRoot);
}

// At the fuzzer's exit only: a build that calls exit() runs this too.
static void RemoveScratch() {
  if (getpid() == fuzzerProcess) RemoveTree(scratch);
}

// ---- One build, in a child process

static void NoteDeath() { watch->died.store(1); }

static void NoteAbort(int) {
  watch->died.store(1);
  signal(SIGABRT, SIG_DFL);
  raise(SIGABRT);
}

// From here on no program can be started: execve fails with EPERM.
static int DenyPrograms() {
  sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, NATIVE_ARCH, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_KILL_PROCESS),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execve, 2, 0),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_execveat, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EPERM),
  };
  sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Standard input empty, standard output and error into the console files.
static int RedirectConsole(bool together) {
  int input = open("/dev/null", O_RDONLY);
  int output = open((consoleRoot + "/stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int errors = together
                   ? output
                   : open((consoleRoot + "/stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  return input >= 0 && output >= 0 && errors >= 0 && dup2(input, 0) == 0 && dup2(output, 1) == 1 &&
         dup2(errors, 2) == 2;
}

[[noreturn]] static void RunBuildChild(const Site* site, uint32_t jobs) {
  setpgid(0, 0);
  // Sanitizer reports go to the fuzzer's own standard error, and mark the
  // watch, whichever process of the build they end.
  int report = dup(2);
  if (report >= 0)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<intptr_t>(report)));
  __sanitizer_set_death_callback(NoteDeath);
  signal(SIGABRT, NoteAbort);
  alarm(BUILD_SECONDS);
  if (!DenyPrograms() || chdir(siteRoot.c_str()) != 0 || !RedirectConsole(site->together)) {
    _exit(CHILD_SETUP_FAILED);
  }
  ForgetCurrentDirectory();
  std::string jobOption = "-JOBS=" + std::to_string(jobs);
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>("wox"));
  argv.push_back(const_cast<char*>(jobOption.c_str()));
  for (const std::string& option : site->options) argv.push_back(const_cast<char*>(option.c_str()));
  argv.push_back(const_cast<char*>("@wox.rsp"));
  argv.push_back(nullptr);
  int code = RunProgram(static_cast<int>(argv.size() - 1), argv.data());
  // The run's exit handlers are left out (they belong to the fuzzer's
  // process too): the console is written out here.
  HostConsoleFlush();
  std::fflush(nullptr);
  _exit(code);
}

// Waits for the build, then ends and reaps whatever of it is left (this
// process is a subreaper: orphaned workers come back to it).
static int AwaitBuild(pid_t child) {
  siginfo_t info = {};
  while (waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) std::abort();
  }
  kill(-child, SIGKILL);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int other;
  while (waitpid(-child, &other, 0) > 0 || errno == EINTR) {
  }
  return status;
}

struct Build {
  int status;
  std::string out;
  std::string err;
  std::string tree;  // every file left: type, mode, size, name and bytes
  std::string leftovers;
};

static bool IsTemporaryName(const char* name) {
  const char* mark = std::strstr(name, ".wox-");
  return name[0] == '.' && mark != nullptr && std::strlen(mark) == 11;
}

// The build log names inodes and times, which no two runs share: it is
// compared entry by entry and in order, with every number of six digits or
// more (and the settings' hash) left out.
static std::string WithoutStamps(const std::string& text) {
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    size_t run = i;
    while (run < text.size() && std::isxdigit(static_cast<unsigned char>(text[run]))) ++run;
    if (run - i >= 6) {
      i = run;
      continue;
    }
    out.append(text, i, run > i ? run - i : 1);
    i = run > i ? run : i + 1;
  }
  return out;
}

static void Snapshot(const std::string& path, const std::string& shown, Build* build) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) std::abort();
  std::vector<std::string> names;
  while (dirent* entry = readdir(directory)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
      names.push_back(entry->d_name);
    }
  }
  closedir(directory);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    std::string full = path + "/" + name;
    std::string label = shown + name;
    struct stat info;
    if (lstat(full.c_str(), &info) != 0) std::abort();
    if (IsTemporaryName(name.c_str())) build->leftovers += label + "\n";
    bool log = name == ".wox_log";
    char head[128];
    std::snprintf(head, sizeof head, "%c %04o %lld ", S_ISDIR(info.st_mode) ? 'd' : 'f',
                  static_cast<unsigned>(info.st_mode & 07777),
                  log ? -1LL : static_cast<long long>(info.st_size));
    build->tree += head + label + "\n";
    if (S_ISDIR(info.st_mode)) {
      Snapshot(full, label + "/", build);
    } else if (S_ISREG(info.st_mode)) {
      build->tree += (log ? WithoutStamps(ReadWhole(full)) : ReadWhole(full)) + "\n";
    }
  }
}

static void RunBuild(const Site* site, uint32_t jobs, Build* build) {
  MakeSiteCopy(site);
  std::fflush(nullptr);
  pid_t child = fork();
  if (child < 0) std::abort();
  if (child == 0) RunBuildChild(site, jobs);
  build->status = AwaitBuild(child);
  build->out = ReadWhole(consoleRoot + "/stdout");
  build->err = site->together ? "" : ReadWhole(consoleRoot + "/stderr");
  Snapshot(siteRoot, "", build);
  Snapshot(tempRoot, "TEMP/", build);
  DIR* temp = opendir(tempRoot.c_str());
  while (dirent* entry = readdir(temp)) {
    if (entry->d_name[0] != '.') build->leftovers += std::string("TEMP/") + entry->d_name + "\n";
  }
  closedir(temp);
}

// ---- Findings

static void PrintSite(const Site* site) {
  std::fprintf(stderr, "---- the site (wox -JOBS=N");
  for (const std::string& option : site->options) std::fprintf(stderr, " %s", option.c_str());
  std::fprintf(stderr, " @wox.rsp%s)\n", site->together ? ", stdout and stderr together" : "");
  for (const std::string& directory : site->directories) {
    std::fprintf(stderr, "mkdir %s\n", directory.c_str());
  }
  for (const SiteFile& file : site->files) {
    std::fprintf(stderr, "== %s (mode %04o, time %lld)\n%s\n", file.name.c_str(),
                 static_cast<unsigned>(file.mode), static_cast<long long>(file.modified),
                 file.text.c_str());
  }
}

[[noreturn]] static void Finding(const Site* site, const char* what, const std::string& first,
                                 const std::string& second) {
  std::fprintf(
      stderr, "fuzz_parallel: %s\n---- one page at a time:\n%s\n---- in parallel (-JOBS=%u):\n%s\n",
      what, first.c_str(), site->jobs, second.c_str());
  PrintSite(site);
  std::abort();
}

static std::string StatusText(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

// A build that ended as no build of wox may: by a signal (a hang killed by
// its alarm among them), with a code other than 0 and 1, or through a
// sanitizer report or an abort in one of its processes.
static void CheckEnded(const Site* site, const Build* build, uint32_t jobs) {
  if (WIFEXITED(build->status) && WEXITSTATUS(build->status) == CHILD_SETUP_FAILED) {
    std::fprintf(stderr, "fuzz_parallel: a build could not deny programs, enter %s or redirect\n",
                 siteRoot.c_str());
    std::abort();
  }
  bool died = watch->died.exchange(0) != 0;
  bool normal = WIFEXITED(build->status) &&
                (WEXITSTATUS(build->status) == 0 || WEXITSTATUS(build->status) == 1);
  if (!died && normal) return;
  std::string what = "the build with -JOBS=" + std::to_string(jobs) +
                     " ended badly: " + StatusText(build->status) +
                     (died ? ", a process of it died" : "");
  std::fprintf(stderr,
               "fuzz_parallel: %s\n---- its standard output:\n%s\n---- its standard error:\n%s\n",
               what.c_str(), build->out.c_str(), build->err.c_str());
  PrintSite(site);
  std::abort();
}

static void Compare(const Site* site, const Build* sequential, const Build* parallel) {
  if (!sequential->leftovers.empty() || !parallel->leftovers.empty()) {
    Finding(site, "temporary files left", sequential->leftovers, parallel->leftovers);
  }
  if (sequential->status != parallel->status) {
    Finding(site, "the exit codes differ", StatusText(sequential->status),
            StatusText(parallel->status));
  }
  if (sequential->out != parallel->out) {
    Finding(site, "standard output differs", sequential->out, parallel->out);
  }
  if (sequential->err != parallel->err) {
    Finding(site, "standard error differs", sequential->err, parallel->err);
  }
  if (sequential->tree != parallel->tree) {
    Finding(site, "the files left differ", sequential->tree, parallel->tree);
  }
}

// ---- Coverage and speed

// Every build forks this process (and the parallel one forks it again for
// its workers), at a cost that grows with its resident memory: a smaller
// quarantine of freed memory keeps that down.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }

// The coverage counters of this program, laid out on pages of their own by
// the target's linker script (fuzz/parallel.ld), which names their bounds.
// They are made shared memory, so that what the builds and their workers
// reach (child processes all) counts as coverage.
extern "C" uint8_t wox_fuzz_counters_start[];
extern "C" uint8_t wox_fuzz_counters_stop[];

static void ShareCoverageCounters() {
  auto start = reinterpret_cast<uintptr_t>(wox_fuzz_counters_start);
  auto stop = reinterpret_cast<uintptr_t>(wox_fuzz_counters_stop);
  auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (stop <= start || start % page != 0) std::abort();
  size_t length = (stop - start + page - 1) / page * page;
  std::vector<uint8_t> saved(wox_fuzz_counters_start, wox_fuzz_counters_stop);
  void* shared = mmap(wox_fuzz_counters_start, length, PROT_READ | PROT_WRITE,
                      MAP_SHARED | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  std::memcpy(shared, saved.data(), saved.size());
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char made[] = "/tmp/wox-fuzz-parallel-XXXXXX";
  if (mkdtemp(made) == nullptr) std::abort();
  scratch = made;
  siteRoot = scratch + "/site";
  tempRoot = scratch + "/tmp";
  consoleRoot = scratch + "/console";
  if (mkdir(consoleRoot.c_str(), 0700) != 0) std::abort();
  fuzzerProcess = getpid();
  std::atexit(RemoveScratch);
  setenv("TEMP", tempRoot.c_str(), 1);
  unsetenv("WOXDEF");
  void* shared =
      mmap(nullptr, sizeof(Watch), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) std::abort();
  watch = new (shared) Watch{};
  if (prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0) std::abort();
  ShareCoverageCounters();
  return 0;
}

// FUZZ_PARALLEL_SITE=DIR: the input's site is also written to DIR (in place
// of what was there) and printed, to rerun a finding by hand.
static void ShowSite(const Site* site) {
  const char* directory = std::getenv("FUZZ_PARALLEL_SITE");
  if (directory == nullptr) return;
  RemoveTree(directory);
  WriteSite(site, directory);
  PrintSite(site);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Choices in = {data, size, 0};
  Site site;
  GenerateSite(&in, &site);
  ShowSite(&site);
  Build sequential;
  RunBuild(&site, 1, &sequential);
  CheckEnded(&site, &sequential, 1);
  Build parallel;
  RunBuild(&site, site.jobs, &parallel);
  CheckEnded(&site, &parallel, site.jobs);
  Compare(&site, &sequential, &parallel);
  RemoveTree(siteRoot);
  RemoveTree(tempRoot);
  return 0;
}
