// Where a site's pages find the files they name: in a site run, beside the
// file that names them first, and images as the browser finds them from
// the page; in any other run, as always. Each case is built both ways.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "common/capture.h"
#include "common/scratch.h"
#include "driver/job.h"
#include "driver/run.h"
#include "markup/sitenames.h"
#include "markup/task.h"
#include "markup/textfile.h"
#include "options/option.h"
#include "support/strings.h"
#include "support/suballoc.h"
#include "tags/opttag.h"

namespace {

namespace fs = std::filesystem;

// The length 10 is passed because the bytes hold zeros, at which a string made from a plain
// literal would end. Width and height follow the six signature bytes, low byte first: 0x78 0x00 is
// 120 and 0x3c 0x00 is 60.
const std::string WIDE_GIF("GIF89a\x78\x00\x3c\x00", 10);   // 120 x 60
const std::string SMALL_GIF("GIF89a\x0a\x00\x05\x00", 10);  // 10 x 5

// Makes the parent directories first, since an ofstream does not create them. A bare name such as
// "page.src" has no parent path and goes straight to the current directory.
void WriteBytes(const fs::path& path, const std::string& bytes) {
  if (path.has_parent_path()) fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed when this statement ends and a
  // build can read it at once. Binary mode keeps the GIF bytes as given.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The message lines of the console ("[-] ...", "[*] ...", "[!] ..."), in
// order; "@SITE@" in them stands for the site's root.
std::vector<std::string> MessageLines(const std::string& console, const std::string& site) {
  std::vector<std::string> lines;
  std::istringstream in(console);
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] != '[') continue;
    // The search starts again after a replacement, so a line that names the root twice gets both
    // replaced, as the safe mode message needs. The site must not be empty: an empty text is found
    // at once every time and the loop would not end.
    for (size_t at; (at = line.find(site)) != std::string::npos;)
      line.replace(at, site.size(), "@SITE@");
    lines.push_back(line);
  }
  return lines;
}

// What one build left behind, copied out of the run so that it can be compared after the run has
// ended.
struct Outcome {
  std::string page;  // page.htm's bytes
  std::vector<std::string> messages;
  bool built;
  std::vector<std::pair<std::string, bool>> record;  // the names looked at, found or not
};

// Walks the entries packed between the record's start and its used length. The paths are copied
// into strings of their own, because Build ends the run before the test looks at them.
std::vector<std::pair<std::string, bool>> RecordedNames(const PageRecord& record) {
  std::vector<std::pair<std::string, bool>> names;
  const char* cursor = record.entries;
  RecordEntry entry;
  while (NextRecordEntry(&cursor, record.entries + record.used, &entry)) {
    names.emplace_back(entry.path, entry.found);
  }
  return names;
}

// The default for built lets a case leave it out; only the safe mode case, whose build is refused,
// sets it to false.
struct Expected {
  std::string page;
  std::vector<std::string> messages;
  bool built = true;
};

struct LookupCase {
  const char* what;
  // The paths are joined to the site's root, so "../outside.gif" is written next to the site
  // directory, still inside the scratch directory.
  std::vector<std::pair<const char*, std::string>> files;  // from the site's root
  const char* page;                                        // page.src, in the site's root
  const char* options;
  Expected site;   // siteRoot set
  Expected plain;  // siteRoot empty
};

// Where two files compete for a name their contents differ, so the page's text tells which one was
// taken: "inc-nav" comes from the copy beside the including file, "top-nav" from the current
// directory. For images the size tells it, 120 x 60 against 10 x 5.
const LookupCase CASES[] = {
    {"an include finds the copy beside the including file before the current directory's",
     {{"inc/head.inc", "<FILE INCLUDE=nav.inc>"},
      {"inc/nav.inc", "inc-nav"},
      {"nav.inc", "top-nav"}},
     "<FILE INCLUDE=inc/head.inc>",
     "",
     {"inc-nav", {}},
     {"top-nav", {}}},
    {"an include only in the current directory is found there in both runs",
     {{"inc/head.inc", "<FILE INCLUDE=nav.inc>"}, {"nav.inc", "top-nav"}},
     "<FILE INCLUDE=inc/head.inc>",
     "",
     {"top-nav", {}},
     {"top-nav", {}}},
    {"a template named in an include is the one beside it",
     {{"inc/head.inc", "<FILE TEMPLATE=frame.tpl>"},
      {"inc/frame.tpl", "|inc-frame"},
      {"frame.tpl", "|top-frame"}},
     "<FILE INCLUDE=inc/head.inc>body",
     "",
     {"body|inc-frame", {}},
     {"body|top-frame", {}}},
    {"FILE NAME shows the file beside the naming file",
     {{"inc/size.inc", "<FILE NAME=data.txt SIZE>"}, {"inc/data.txt", "12345"}, {"data.txt", "12"}},
     "<FILE INCLUDE=inc/size.inc>",
     "",
     {"5", {}},
     {"2", {}}},
    {"a body replayed in the page names files from the file it was written in",
     {{"inc/defs.inc", "<BLOCK NAV><FILE INCLUDE=nav.inc></BLOCK>"},
      {"inc/nav.inc", "inc-nav"},
      {"nav.inc", "top-nav"}},
     "<FILE INCLUDE=inc/defs.inc><USE NAV>",
     "",
     {"inc-nav", {}},
     {"top-nav", {}}},
    {"a body written in the page names files from the page wherever it is replayed",
     {{"inc/use.inc", "<USE NAV>"}, {"inc/nav.inc", "inc-nav"}, {"nav.inc", "top-nav"}},
     "<BLOCK NAV><FILE INCLUDE=nav.inc></BLOCK><FILE INCLUDE=inc/use.inc>",
     "",
     {"top-nav", {}},
     {"top-nav", {}}},
    {"an image in an include is the page's own",
     {{"inc/pic.inc", "<IMG SRC=x.gif ALT=x>"}, {"inc/x.gif", SMALL_GIF}, {"x.gif", WIDE_GIF}},
     "<FILE INCLUDE=inc/pic.inc>",
     "",
     {"<IMG SRC=x.gif ALT=x WIDTH=\"120\" HEIGHT=\"60\">", {}},
     {"<IMG SRC=x.gif ALT=x WIDTH=\"120\" HEIGHT=\"60\">", {}}},
    {"an image from the site's root",
     {{"images/x.gif", WIDE_GIF}},
     "<IMG SRC=\"/images/x.gif\" ALT=x>",
     "",
     {"<IMG SRC=\"/images/x.gif\" ALT=x WIDTH=\"120\" HEIGHT=\"60\">", {}},
     {"<IMG SRC=\"/images/x.gif\" ALT=x>",
      {"[*] page.src line 1: unable to open image file \"/images/x.gif\""}}},
    {"a query string and a fragment are no part of the image's file",
     {{"x.gif", WIDE_GIF}},
     "<IMG SRC=\"x.gif?v=2\" ALT=x><IMG SRC=\"x.gif#top\" ALT=x>",
     "",
     {"<IMG SRC=\"x.gif?v=2\" ALT=x WIDTH=\"120\" HEIGHT=\"60\">"
      "<IMG SRC=\"x.gif#top\" ALT=x WIDTH=\"120\" HEIGHT=\"60\">",
      {}},
     {"<IMG SRC=\"x.gif?v=2\" ALT=x><IMG SRC=\"x.gif#top\" ALT=x>",
      {"[*] page.src line 1: unable to open image file \"x.gif?v=2\"",
       "[*] page.src line 1: unable to open image file \"x.gif#top\""}}},
    {"percent-escapes are decoded, and the ALT text is the decoded file's",
     {{"my logo.gif", WIDE_GIF}},
     "<ALTTEXT NAME=\"my logo.gif\" TEXT=Logo><IMG SRC=\"/my%20logo.gif?v=1\">",
     "",
     {"<IMG SRC=\"/my%20logo.gif?v=1\" ALT=\"Logo\" WIDTH=\"120\" HEIGHT=\"60\">", {}},
     {"<IMG SRC=\"/my%20logo.gif?v=1\">",
      {"[*] page.src line 1: unable to open image file \"/my%20logo.gif?v=1\""}}},
    {"a network-path reference and a scheme are left as they are",
     {{"host/x.gif", WIDE_GIF}, {"http:/x.gif", WIDE_GIF}},
     "<IMG SRC=\"//host/x.gif\" ALT=x><IMG SRC=\"http:/x.gif\" ALT=x>",
     "",
     {"<IMG SRC=\"//host/x.gif\" ALT=x><IMG SRC=\"http:/x.gif\" ALT=x WIDTH=\"120\" HEIGHT=\"60\">",
      {"[*] page.src line 1: unable to open image file \"//host/x.gif\""}},
     {"<IMG SRC=\"//host/x.gif\" ALT=x><IMG SRC=\"http:/x.gif\" ALT=x WIDTH=\"120\" HEIGHT=\"60\">",
      {"[*] page.src line 1: unable to open image file \"//host/x.gif\""}}},
    {"safe mode refuses a name from the site's root that leads out of the tree",
     {{"../outside.gif", WIDE_GIF}},
     "<IMG SRC=\"/../outside.gif\" ALT=x>",
     "-SAFE",
     {"",
      {"[!] page.src line 1: file \"@SITE@/../outside.gif\" lies outside the tree \"@SITE@\", "
       "refused in safe mode"},
      false},
     {"<IMG SRC=\"/../outside.gif\" ALT=x>",
      {"[*] page.src line 1: unable to open image file \"/../outside.gif\""}}},
};

class SiteLookupTest : public ScratchDirectoryTest {
 protected:
  static void SetUpTestSuite() {
    // A static local is set once in the process, so the pool is not started a second time if the
    // suite's set-up runs again.
    static const bool started = (InitializeMemoryPool(), true);
    (void)started;
  }
  SiteLookupTest() : ScratchDirectoryTest("sitelookup") {}
  void SetUp() override {
    ScratchDirectoryTest::SetUp();
    // The site is a directory below the scratch directory, which leaves room for a file outside
    // the site that is still within the test's own tree.
    fs::create_directory(dir_ / "site");
    // The canonical form is absolute and free of symbolic links. MessageLines replaces exactly
    // this text and the record test puts it before names, so another spelling of the same
    // directory would match neither.
    site_ = fs::canonical(dir_ / "site").string();
    // From here on relative names such as "page.src" and "page.htm" mean files in the site's root,
    // for the test's own writes as well as for the build.
    fs::current_path(site_);
    ForgetCurrentDirectory();
  }

  // Builds page.src into page.htm in a run of its own, a site run over the
  // current directory or not.
  Outcome Build(const char* options, bool site) {
    ProgramRun run;
    EXPECT_TRUE(StartProgramRun(&run));
    // This copy is the whole difference between the two kinds of run. Without it siteRoot stays as
    // StartProgramRun left it, which the plain expectations take to be empty.
    if (site) StringCopy(run.context.siteRoot, site_.c_str(), sizeof run.context.siteRoot);
    Task task = OutermostTask(&run.context, nullptr, nullptr, nullptr, nullptr, nullptr);
    // The case's options come after -NODEPEND, with a space only if there are some: "-SAFE" gives
    // "-NODEPEND -SAFE", and an empty text gives "-NODEPEND" alone.
    std::string text = std::string("-NODEPEND") + (options[0] != '\0' ? " " : "") + options;
    ParseOptionText(&run.context.options, text.c_str(), ApplyOptionChange, &task);
    Outcome outcome;
    // The build runs inside the capture, so its messages land in console, while its result comes
    // out through the reference to outcome. Only a return of 1 counts as built.
    std::string console = CaptureConsole(
        [&] { outcome.built = ProcessSourceFile(&run, "page.src", "page.htm") == 1; });
    // The record belongs to the run, so it has to be read before EndProgramRun.
    outcome.record = RecordedNames(run.record);
    EndProgramRun(&run);
    outcome.page = ReadWholeFile("page.htm");
    outcome.messages = MessageLines(console, site_);
    // Removed after reading, so that the next build starts without a page and cannot pass on the
    // text of the one before.
    fs::remove("page.htm");
    return outcome;
  }

  std::string site_;
};

// Writes a case's files once and builds them twice, first as a site run and then as another run,
// so that the two results differ through the site root alone.
TEST_F(SiteLookupTest, NamesAreFoundBesideTheNamingFileAndImagesFromThePage) {
  for (const LookupCase& c : CASES) {
    for (const auto& [path, bytes] : c.files) WriteBytes(fs::path(site_) / path, bytes);
    WriteBytes("page.src", c.page);
    for (bool site : {true, false}) {
      const Expected& expected = site ? c.site : c.plain;
      Outcome outcome = Build(c.options, site);
      std::string label = std::string(c.what) + (site ? " (site run)" : " (other run)");
      EXPECT_EQ(outcome.built, expected.built) << label;
      EXPECT_EQ(outcome.page, expected.page) << label;
      // Messages other than the ones of the lookups are information lines.
      std::vector<std::string> shown;
      for (const std::string& line : outcome.messages) {
        // rfind with position 0 matches only at the start of the line, so a "[-]" further along
        // does not drop a message.
        if (line.rfind("[-]", 0) != 0) shown.push_back(line);
      }
      EXPECT_EQ(shown, expected.messages) << label;
    }
    // Without this a file of one case, such as "nav.inc" or "x.gif", could be found by a later
    // case that expects it missing. page.src may stay, as the next case writes over it.
    for (const auto& [path, bytes] : c.files) fs::remove(fs::path(site_) / path);
  }
}

// The page's record sees the name beside the including file, looked at and
// missing, so that a file put there later rebuilds the page.
TEST_F(SiteLookupTest, TheRecordSeesTheMissingNameBesideTheIncludingFile) {
  WriteBytes("inc/head.inc", "<FILE INCLUDE=nav.inc>");
  WriteBytes("nav.inc", "top-nav");
  WriteBytes("page.src", "<FILE INCLUDE=inc/head.inc>");
  for (bool site : {true, false}) {
    Outcome outcome = Build("", site);
    EXPECT_EQ(outcome.page, "top-nav");
    // Asks for one exact path together with its found flag. The record holds absolute paths here,
    // so the site's root is put before the name.
    auto seen = [&](const std::string& name, bool found) {
      for (const auto& [path, reached] : outcome.record) {
        if (path == site_ + "/" + name && reached == found) return true;
      }
      return false;
    };
    // The expected value is the kind of run itself: a site run must have recorded the name as
    // looked at and missing, and the other run must have no such entry.
    EXPECT_EQ(seen("inc/nav.inc", false), site) << (site ? "site run" : "other run");
    EXPECT_TRUE(seen("nav.inc", true));
  }
}

// The names themselves: what is tried beside a naming file, and the file
// an image URL leads to; in a run without a site root, nothing is tried
// and a URL is its own file.
struct NameCase {
  const char* naming;
  const char* name;
  const char* beside;  // none: nothing to try
};

// The naming file's directory is kept as written, with its own separator and dots, and the name is
// put behind it: "lib\head.inc" gives "lib\nav.inc". Nothing is tried when that directory is the
// current one, as for "./head.inc", or when the name is absolute or empty.
const NameCase BESIDE_CASES[] = {
    {"inc/head.inc", "nav.inc", "inc/nav.inc"},   {"inc/head.inc", "../nav.inc", "inc/../nav.inc"},
    {"lib\\head.inc", "nav.inc", "lib\\nav.inc"}, {"/abs/head.inc", "nav.inc", "/abs/nav.inc"},
    {".//x/head.inc", "nav.inc", ".//x/nav.inc"}, {"head.inc", "nav.inc", nullptr},
    {"./head.inc", "nav.inc", nullptr},           {".//head.inc", "nav.inc", nullptr},
    {"inc/head.inc", "/etc/nav.inc", nullptr},    {"inc/head.inc", "", nullptr},
};

struct UrlCase {
  const char* url;
  const char* file;               // "@SITE@" at its start: the site's root
  const char* page = "page.src";  // the page's source, from the current directory
};

// The URL is cut at the first '?' or '#', then escapes are decoded: "%41%2e%70ng" gives "A.png".
// Escapes that are not two hex digits stay, and so does %00, which would end the name. A decoded
// leading slash does not make the name absolute: "%2Fetc/passwd" becomes ".//etc/passwd". A scheme
// or "//" leaves the whole URL alone, but "1a:b?d" is cut, since a scheme cannot start with a
// digit.
const UrlCase URL_CASES[] = {
    {"x.png?v=2", "x.png"},
    {"x.png#top?no", "x.png"},
    {"/images/x.png", "@SITE@/images/x.png"},
    {"/my%20logo.png#a", "@SITE@/my logo.png"},
    {"%41%2e%70ng", "A.png"},
    {"a%zz%4%00.png", "a%zz%4%00.png"},
    {"%2Fetc/passwd", ".//etc/passwd"},
    {"//host/x.png?v=2", "//host/x.png?v=2"},
    {"http://host/x%20y.png?v=2", "http://host/x%20y.png?v=2"},
    {"data:image/gif;base64,R0lG", "data:image/gif;base64,R0lG"},
    {"a:b/c?d", "a:b/c?d"},
    {"1a:b?d", "1a:b"},
    {"", ""},
    // A relative URL is looked for in the page's directory, as the browser
    // resolves it against the page.
    {"../images/x.png?v=1", "src/news/../images/x.png", "src/news/p.src"},
    {"x%20y.png", "src/x y.png", "src/p.src"},
    {"/images/x.png", "@SITE@/images/x.png", "src/news/p.src"},
    {"%2Fetc", "src//etc", "src/p.src"},
};

TEST(SiteNamesTest, NamesBesideTheNamingFileAndImageFiles) {
  static const bool started = (InitializeMemoryPool(), true);
  (void)started;
  auto run = std::make_unique<RunContext>();
  InitializeRunContext(run.get());
  const std::string root = "/srv/site";
  for (bool site : {true, false}) {
    StringCopy(run->siteRoot, site ? root.c_str() : "", sizeof run->siteRoot);
    for (const NameCase& c : BESIDE_CASES) {
      // Starts as null in every round, so a call that makes no name shows up as "none" in the
      // comparison below.
      char* beside = nullptr;
      int made = NameBesideFile(run.get(), c.naming, c.name, &beside);
      bool expected = site && c.beside != nullptr;
      EXPECT_EQ(made, expected ? 1 : 0) << c.naming << " " << c.name;
      EXPECT_EQ(beside != nullptr ? std::string(beside) : "none",
                expected ? std::string(c.beside) : "none")
          << c.naming << " " << c.name << (site ? " (site run)" : " (other run)");
      // The name is the caller's to release. When none was made the reference is still null, with
      // which FreeMemory does nothing.
      FreeMemory(beside, "test");
    }
    for (const UrlCase& c : URL_CASES) {
      char* file = nullptr;
      // An assertion, because the text is read below. The call succeeds in both kinds of run and
      // hands out a string to release even where the URL is used unchanged.
      ASSERT_EQ(SiteImageFile(run.get(), c.page, c.url, &file), 1);
      std::string expected = site ? c.file : c.url;
      // Six is the length of "@SITE@". Only a mark at the start is replaced, and only a site run
      // has one, as the other run expects the URL itself.
      if (expected.rfind("@SITE@", 0) == 0) expected.replace(0, 6, root);
      EXPECT_EQ(std::string(file), expected) << c.url << (site ? " (site run)" : " (other run)");
      FreeMemory(file, "test");
    }
  }
}

// A file's name is used only while it is relative to the run's current
// directory: its message prefix is the run's, or it is absolute. A file
// whose name is no file's place (a command's output) adds no place.
TEST(SiteNamesTest, ANamingFileCountsOnlyWhileItsNameOpensFromHere) {
  static const bool started = (InitializeMemoryPool(), true);
  (void)started;
  auto run = std::make_unique<RunContext>();
  InitializeRunContext(run.get());
  StringCopy(run->siteRoot, "/srv/site", sizeof run->siteRoot);
  SetMessagePrefix(&run->messages, "blog/");
  struct FileCase {
    const char* name;
    const char* prefix;  // none: the log's
    uint16_t flags;
    const char* beside;  // none: nothing to try
  };
  // The run's prefix is "blog/", so a file with no prefix or with "blog/" counts as named from
  // here. With the prefix "" the name was meant from another directory, and only the absolute one
  // is still usable. The last row has a fitting prefix but is flagged as having no place.
  const FileCase cases[] = {
      {"inc/head.inc", nullptr, 0, "inc/nav.inc"},
      {"inc/head.inc", "blog/", 0, "inc/nav.inc"},
      {"inc/head.inc", "", 0, nullptr},
      {"/abs/head.inc", "", 0, "/abs/nav.inc"},
      {"inc/head.inc", nullptr, TEXTFILE_FLAG_UNPLACED, nullptr},
  };
  for (const FileCase& c : cases) {
    TextFile file;
    // The text is empty because only the name, the prefix and the flags matter to the lookup.
    ASSERT_TRUE(OpenMemoryFile(c.name, c.name, "", 0, &file));
    file.prefix = c.prefix;
    // Adds the case's flag to those OpenMemoryFile has set instead of replacing them.
    file.flags |= c.flags;
    char* beside = nullptr;
    EXPECT_EQ(NameBesideNamingFile(run.get(), &file, "nav.inc", &beside), c.beside ? 1 : 0)
        << c.name << " " << (c.prefix ? c.prefix : "(log's)");
    EXPECT_EQ(beside != nullptr ? std::string(beside) : "none", c.beside ? c.beside : "none");
    FreeMemory(beside, "test");
    CloseFile(&file);
  }
}

}  // namespace
