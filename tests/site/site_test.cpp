// A site built from its tree: pages to the same places in the output tree
// under the nearest wox.def, other files copied, and what wox placed whose
// source went removed, while files wox did not place stay. Each case
// builds, changes the tree, and builds again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "common/launch.h"
#include "common/scratch.h"

namespace fs = std::filesystem;

namespace {

// Both fields start at values a finished run is expected to replace. out holds standard output and
// standard error together, because WoxLaunch sends the two streams to one file.
struct WoxRun {
  int exit = -1;
  std::string out;
};

// Runs wox as a separate process in the scratch directory. The cases name files relatively
// ("src/index.src") while the process gets dir_ as its directory, so both see the same tree only
// while the test's own working directory is dir_ too.
class SiteTest : public ScratchDirectoryTest {
 protected:
  SiteTest() : ScratchDirectoryTest("site") {}

  // Makes the missing directories first, since opening a file for writing does not create them.
  // Binary mode keeps "\n" and NUL bytes as given, and an existing file is replaced. The stream is
  // a temporary that closes at the end of the statement, so the text is written out before a
  // following run of wox reads it.
  static void Write(const fs::path& name, const std::string& text) {
    if (name.has_parent_path()) fs::create_directories(name.parent_path());
    std::ofstream(name, std::ios::binary) << text;
  }
  static std::string Read(const fs::path& name) { return ReadTextFile(name.string()); }

  Launch WoxLaunch(const std::vector<std::string>& args) const {
    Launch launch;
    launch.binary = WOX_BINARY;
    launch.args = args;
    // Settings of the machine that runs the tests must not reach wox: a WOXDEF or a temporary
    // directory taken from outside could change what is built or printed.
    launch.environment = EnvironmentWithout({"WOXDEF", "TEMP", "TMP"});
    launch.directory = dir_.string();
    // The console file lies beside src and public, in neither of them, so it is no source file of
    // the site and does not show up in what FilesUnder lists for the output tree.
    launch.stdoutPath = (dir_ / ".console").string();
    launch.stderrPath = launch.stdoutPath;
    return launch;
  }
  // Reads the console file after RunProcess has returned, and reads it whole. Checks that a text
  // is absent, such as "Copying" in a second run, count on the file holding the output of this run
  // alone.
  WoxRun Wox(const std::vector<std::string>& args) const {
    WoxRun run;
    run.exit = ExitCodeOf(RunProcess(WoxLaunch(args), 120));
    run.out = Read(dir_ / ".console");
    return run;
  }
  // The two trees come first and the case's own options follow. Cases that need other trees, or
  // none, call Wox directly.
  WoxRun Site(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"-SITE=src", "-OUTPUT=public"};
    args.insert(args.end(), more.begin(), more.end());
    return Wox(args);
  }

  // A small site: two directories of pages with their own wox.def, a
  // deeper one without, an include beside the pages, a picture and a
  // script.
  void WriteSite() {
    // Each wox.def sets WHERE to a word of its own, so the built text tells which one was in
    // force: the same <USE WHERE> gives "top index" in src and "news today" in src/news.
    Write("src/wox.def", "<SET WHERE=top>");
    Write("src/index.src", "<P><USE WHERE> index</P>\n");
    Write("src/news/wox.def", "<SET WHERE=news>");
    Write("src/news/today.src", "<P><USE WHERE> today</P>\n");
    Write("src/news/old/2001.src", "<P><USE WHERE> 2001</P>\n");
    Write("src/parts.inc", "never copied\n");
    Write("src/js/app.js", "if (a < b) run();\n");
    // The length is given because the header holds NUL bytes, at which a plain string literal
    // would end. After the six letters come width and height, low byte first: 10 00 is 16 and 08
    // 00 is 8.
    Write("src/images/logo.gif", std::string("GIF89a\x10\x00\x08\x00\x80\x00\x00", 13));
  }
};

// The line end is part of the search, so a message that goes on after the expected text does not
// match. The start is not anchored; the "wox: " that the expected lines begin with does that job.
bool Has(const WoxRun& run, const std::string& line) {
  return run.out.find(line + "\n") != std::string::npos;
}

// Names come out relative to root and sorted, since the iterator promises no order and the cases
// compare whole lists. Directories are left out, so an empty one has to be checked for separately.
std::vector<std::string> FilesUnder(const fs::path& root) {
  std::vector<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), root).string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST_F(SiteTest, PagesGoToTheSamePlacesUnderTheNearestDefaultFileAndTheRestIsCopied) {
  WriteSite();
  // A mode unlike the usual one of a new file: finding 0750 on the copy below shows that it was
  // carried over from the source.
  fs::permissions("src/js/app.js", fs::perms(0750));
  WoxRun run = Site();
  ASSERT_EQ(run.exit, 0) << run.out;
  // The whole list is compared, so it also shows what must not arrive: neither wox.def nor
  // parts.inc is in it, and the .src pages appear as .htm alone.
  EXPECT_EQ(FilesUnder("public"),
            (std::vector<std::string>{"images/logo.gif", "index.htm", "js/app.js",
                                      "news/old/2001.htm", "news/today.htm"}));
  // The source ends its line with "\n" and the page with "\r\n": built pages get both bytes. The
  // copied script further down keeps its single "\n", since copies are not processed.
  EXPECT_EQ(Read("public/index.htm"), "<P>top index</P>\r\n");
  EXPECT_EQ(Read("public/news/today.htm"), "<P>news today</P>\r\n");
  // No wox.def of its own: the one of the directory above.
  EXPECT_EQ(Read("public/news/old/2001.htm"), "<P>news 2001</P>\r\n");
  EXPECT_EQ(Read("public/js/app.js"), "if (a < b) run();\n");
  EXPECT_EQ(Read("public/images/logo.gif"), Read("src/images/logo.gif"));
  struct stat info;
  ASSERT_EQ(stat("public/js/app.js", &info), 0);
  // The mask drops the file type bits from st_mode and leaves the permissions with the set-id and
  // sticky bits.
  EXPECT_EQ(info.st_mode & 07777, 0750u);
  EXPECT_TRUE(Has(run, "wox: Copying \"src/js/app.js\" to \"public/js/app.js\" ..."));
  EXPECT_TRUE(Has(run, "wox: Processing default project file \"src/news/wox.def\" ..."));

  // Nothing changed: nothing built, nothing copied.
  WoxRun again = Site();
  ASSERT_EQ(again.exit, 0) << again.out;
  EXPECT_TRUE(Has(again, "wox: File \"public/news/old/2001.htm\" is completely up to date."));
  EXPECT_EQ(again.out.find("Copying"), std::string::npos) << again.out;

  // A wox.def put nearer to a page rebuilds it.
  Write("src/news/old/wox.def", "<SET WHERE=old>");
  // A changed file that is copied, next to a changed default file that rebuilds a page. The new
  // text differs from the old in length as well as in content.
  Write("src/js/app.js", "run();\n");
  WoxRun edited = Site();
  ASSERT_EQ(edited.exit, 0) << edited.out;
  EXPECT_EQ(Read("public/news/old/2001.htm"), "<P>old 2001</P>\r\n");
  EXPECT_EQ(Read("public/js/app.js"), "run();\n");
  // The new wox.def lies in src/news/old, below the directory of index.src, so this page still
  // depends on src/wox.def and must not be rebuilt. The untouched picture must not be copied again
  // either.
  EXPECT_TRUE(Has(edited, "wox: File \"public/index.htm\" is completely up to date."));
  EXPECT_EQ(edited.out.find("Copying \"src/images/logo.gif\""), std::string::npos) << edited.out;
}

// Includes beside the file that names them, pictures as the browser
// fetches them: from the page's directory, from the site's root, with a
// query or a fragment.
TEST_F(SiteTest, PagesFindTheirFilesAsTheyAreLaidOut) {
  const std::string gif16x8("GIF89a\x10\x00\x08\x00\x80\x00\x00", 13);
  Write("src/images/logo.gif", gif16x8);
  // This picture is 32 by 4 (20 00 and 04 00) and the logo 16 by 8, so the sizes written into the
  // page tell which file was read for each tag.
  Write("src/news/pic.gif", std::string("GIF89a\x20\x00\x04\x00\x80\x00\x00", 13));
  // nav.inc is named without a directory, and two files could answer: one beside head.inc and one
  // in src. Their texts differ, so the page shows which was taken. The picture's leading '/'
  // stands for the root of the site, here src.
  Write("src/inc/head.inc", "<FILE INCLUDE=nav.inc>\n<IMG SRC=\"/images/logo.gif?v=2\">\n");
  Write("src/inc/nav.inc", "<P>nav beside head.inc</P>\n");
  Write("src/nav.inc", "<P>the wrong nav</P>\n");
  Write("src/news/item.src",
        "<FILE INCLUDE=../inc/head.inc>\n<IMG SRC=\"pic.gif#big\">\n"
        "<IMG SRC=\"../images/logo.gif\">\n");
  WoxRun run = Site();
  ASSERT_EQ(run.exit, 0) << run.out;
  // The query and the fragment are ignored when the file is looked up but stay in the SRC that is
  // written; the tags gain nothing but WIDTH and HEIGHT.
  EXPECT_EQ(Read("public/news/item.htm"),
            "<P>nav beside head.inc</P>\r\n"
            "<IMG SRC=\"/images/logo.gif?v=2\" WIDTH=\"16\" HEIGHT=\"8\">\r\n"
            "<IMG SRC=\"pic.gif#big\" WIDTH=\"32\" HEIGHT=\"4\">\r\n"
            "<IMG SRC=\"../images/logo.gif\" WIDTH=\"16\" HEIGHT=\"8\">\r\n");
  EXPECT_EQ(Read("public/news/pic.gif"), Read("src/news/pic.gif"));
  // src/inc holds include files alone, and those are not copied, so no directory may be made for
  // it in the output tree.
  EXPECT_FALSE(fs::exists("public/inc"));
}

TEST_F(SiteTest, WhatWoxPlacedGoesWithItsSourceAndNothingElseIsRemoved) {
  WriteSite();
  // This first build places the files that the second one may remove; without it wox would have
  // placed nothing in public.
  ASSERT_EQ(Site().exit, 0);
  Write("public/notes.txt", "by hand\n");
  fs::remove("src/news/old/2001.src");
  fs::remove("src/images/logo.gif");
  fs::remove("src/js/app.js");
  // Changed after the source went and before the next run. wox has to tell this file from the copy
  // it placed, or the removal would destroy the edit.
  Write("public/js/app.js", "edited in the output tree\n");
  WoxRun run = Site();
  ASSERT_EQ(run.exit, 0) << run.out;
  EXPECT_TRUE(Has(run, "wox: Removed \"public/news/old/2001.htm\": its source is gone"));
  EXPECT_TRUE(Has(run, "wox: Removed \"public/images/logo.gif\": its source is gone"));
  EXPECT_TRUE(Has(run,
                  "wox: \"public/js/app.js\" has no source in the site any more, but it changed "
                  "since wox placed it: left as it is"));
  EXPECT_TRUE(Has(
      run, "wox: \"public/notes.txt\" in the output tree was not placed by wox: left as it is"));
  // Two files without a source remain, for different reasons: notes.txt was never placed by wox,
  // and js/app.js was placed but changed since.
  EXPECT_EQ(FilesUnder("public"),
            (std::vector<std::string>{"index.htm", "js/app.js", "news/today.htm", "notes.txt"}));
  // The directories the removals emptied go with them; the output tree stays.
  EXPECT_FALSE(fs::exists("public/news/old"));
  EXPECT_FALSE(fs::exists("public/images"));

  // Once forgotten, the edited file is one wox did not place.
  WoxRun next = Site();
  ASSERT_EQ(next.exit, 0) << next.out;
  EXPECT_TRUE(Has(
      next, "wox: \"public/js/app.js\" in the output tree was not placed by wox: left as it is"));
  EXPECT_EQ(next.out.find("Removed"), std::string::npos) << next.out;
}

TEST_F(SiteTest, NamesWithBlanksQuotesAndUtf8) {
  Write("src/my page.src", "<P>blank</P>\n");
  // The bytes c3 a9 and c3 bc are two letters in UTF-8, one in a directory's name and one in a
  // page's. They must reach the output tree unchanged.
  Write("src/caf\xc3\xa9/men\xc3\xbc.src", "<P>utf-8</P>\n");
  Write("src/a file.pdf", "%PDF-1.4\n");
  Write("src/say \"hi\".src", "<P>quote</P>\n");
  // One of the four names cannot be built, so the run ends with 1. With -KEEPGOING the other three
  // must still arrive, which the reads below check.
  WoxRun run = Site({"-KEEPGOING"});
  EXPECT_EQ(run.exit, 1) << run.out;
  EXPECT_EQ(Read("public/my page.htm"), "<P>blank</P>\r\n");
  EXPECT_EQ(Read("public/caf\xc3\xa9/men\xc3\xbc.htm"), "<P>utf-8</P>\r\n");
  EXPECT_EQ(Read("public/a file.pdf"), "%PDF-1.4\n");
  // The message names the page relative to the source tree, without "src/", and puts a backslash
  // before each quote in the name.
  EXPECT_TRUE(Has(run,
                  "wox: page \"say \\\"hi\\\".src\" of the site is not built: its name is too long "
                  "or holds a quote or a line end"));
}

TEST_F(SiteTest, ParallelAndSequentialBuildsGiveTheSameTree) {
  // Page i goes to directory i % 4, so each of the four directories gets ten pages: s2 holds p2,
  // p6, p10 and so on up to p38. Every page prints its own number, so two mixed up pages would
  // differ.
  for (int i = 0; i < 40; ++i) {
    Write("src/s" + std::to_string(i % 4) + "/p" + std::to_string(i) + ".src",
          "<SET N=" + std::to_string(i) + "><P>${N}</P>\n");
  }
  WoxRun parallel = Site({"-JOBS=4"});
  ASSERT_EQ(parallel.exit, 0) << parallel.out;
  // The first tree is moved aside to be compared later, and the log is removed, so that the second
  // run starts without the output or the record of the first.
  fs::rename("public", "parallel");
  fs::remove(".wox_log");
  WoxRun sequential = Site({"-JOBS=1"});
  ASSERT_EQ(sequential.exit, 0) << sequential.out;
  // The whole console text must match, so a build with four jobs has to print its lines in the
  // order of a build with one.
  EXPECT_EQ(parallel.out, sequential.out);
  // Each directory is made once, for the first of its pages in the walk's
  // (bytewise) order, before any page is built.
  size_t firstPage = sequential.out.find("wox: Processing file");
  // Each piece starts inside the first quoted name and ends inside the second; the loop adds the
  // rest. For s2 the first page is p10, not p2, because '1' sorts before '2'; for s3 it is p11,
  // ahead of p15 and p3.
  for (const char* made :
       {"s0\" made for \"public/s0/p0.htm", "s1\" made for \"public/s1/p1.htm",
        "s2\" made for \"public/s2/p10.htm", "s3\" made for \"public/s3/p11.htm"}) {
    std::string line = std::string("wox: directory \"public/") + made + "\"\n";
    size_t at = sequential.out.find(line);
    // A line that is missing fails here too: find then gives npos, the largest size_t, which is
    // not less than the position of the first page.
    EXPECT_LT(at, firstPage) << line << sequential.out;
    // Searches on from just behind the first match, so a second line for the same directory would
    // be found.
    EXPECT_EQ(sequential.out.find(line, at + 1), std::string::npos) << line;
  }
  for (const std::string& file : FilesUnder("public")) {
    EXPECT_EQ(Read("public/" + file), Read("parallel/" + file)) << file;
  }
}

TEST_F(SiteTest, SafeModeKeepsPagesAndCopiesToTheSourceAndOutputTrees) {
  Write("src/index.src", "<P>home</P>\n");
  Write("secret.txt", "not for the web\n");
  // The link lies in the source tree, but what it points to lies beside that tree. Copying it
  // would publish a file from outside the site.
  fs::create_symlink(dir_ / "secret.txt", "src/leak.txt");
  WoxRun run = Site({"-SAFE", "-KEEPGOING"});
  EXPECT_EQ(run.exit, 1) << run.out;
  // The refusal shows the link's target and the real path of the source tree, hence canonical for
  // the tree. The page next to the link is still built, because of -KEEPGOING.
  EXPECT_TRUE(Has(run, "wox: file \"src/leak.txt\" is a symlink to \"" +
                           (dir_ / "secret.txt").string() + "\", outside the tree \"" +
                           fs::canonical("src").string() + "\", refused in safe mode"))
      << run.out;
  EXPECT_EQ(Read("public/index.htm"), "<P>home</P>\r\n");
  EXPECT_FALSE(fs::exists("public/leak.txt"));

  // A directory of the output tree that leads out of it has no directory
  // made beyond it, before the pages or by them.
  fs::create_directory("elsewhere");
  // From here on public/out leads to elsewhere, so the page src/out/deep/page.src would be written
  // to elsewhere/deep. An empty elsewhere afterwards shows that not even the directory was made.
  fs::create_directory_symlink(dir_ / "elsewhere", "public/out");
  Write("src/out/deep/page.src", "<P>away</P>\n");
  WoxRun linked = Site({"-SAFE", "-KEEPGOING"});
  EXPECT_EQ(linked.exit, 1) << linked.out;
  EXPECT_TRUE(fs::is_empty("elsewhere")) << linked.out;
  EXPECT_EQ(linked.out.find("wox: directory"), std::string::npos) << linked.out;

  // A tree the owner names must hold both trees.
  fs::create_directory("jail");
  // src and public lie beside jail, not inside it. The source tree is the one the message names.
  WoxRun named = Wox({"-SAFE=jail", "-SITE=src", "-OUTPUT=public"});
  EXPECT_EQ(named.exit, 1) << named.out;
  EXPECT_TRUE(Has(named, "wox: the site's tree \"src\" lies outside the tree \"" +
                             fs::canonical("jail").string() + "\", refused in safe mode"))
      << named.out;
}

// One dependency file for the whole site, from the build log: the pages
// found up to date keep their rules, and make reads it.
TEST_F(SiteTest, OneDependencyFileNamesWhatEveryPageAndCopyWasMadeFrom) {
  // Three kinds of output for the rules below: a page with an include, a page whose name and
  // source need a blank escaped, and a plain copy.
  Write("src/index.src", "<FILE INCLUDE=inc/head.inc>\n");
  Write("src/inc/head.inc", "<P>head</P>\n");
  Write("src/news/a b.src", "<P>a</P>\n");
  Write("src/style.css", "p {}\n");
  WoxRun run = Site({"-DEPFILE=site.d"});
  ASSERT_EQ(run.exit, 0) << run.out;
  std::string rules = Read("site.d");
  // In each rule the source comes first and then what it included, one name to a line. A backslash
  // before the line end carries the rule on, so the last name has none.
  for (const char* rule : {"public/index.htm: \\\n  src/index.src \\\n  src/inc/head.inc\n",
                           "public/news/a\\ b.htm: \\\n  src/news/a\\ b.src\n",
                           "public/style.css: \\\n  src/style.css\n"}) {
    EXPECT_NE(rules.find(rule), std::string::npos) << rule << "\nin:\n" << rules;
  }
  EXPECT_FALSE(fs::exists("public/index.htm.d"));
  // Nothing is rebuilt in this run, yet the file has to come out the same, byte for byte.
  WoxRun again = Site({"-DEPFILE=site.d"});
  ASSERT_EQ(again.exit, 0) << again.out;
  EXPECT_TRUE(Has(again, "wox: File \"public/index.htm\" is completely up to date.")) << again.out;
  EXPECT_EQ(Read("site.d"), rules);
}

// Runs that stop before anything is built, each with its one line.
TEST_F(SiteTest, TreesThatOverlapAndMissingWordsBuildNothing) {
  // Arguments for one run and the line it must print. The runs share one tree, which works because
  // none of them may leave anything behind; the two checks after the loop confirm that.
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"-SITE=src", "-OUTPUT=src/public"},
       "wox: the source tree \"src\" and the output tree \"src/public\" overlap: give two trees, "
       "neither inside the other"},
      {{"-SITE=src/pages", "-OUTPUT=src"},
       "wox: the source tree \"src/pages\" and the output tree \"src\" overlap: give two trees, "
       "neither inside the other"},
      {{"-SITE=src", "-OUTPUT=./src/"},
       "wox: the source tree \"src\" and the output tree \"./src/\" overlap: give two trees, "
       "neither inside the other"},
      {{"-SITE=src", "-OUTPUT=link"},
       "wox: the source tree \"src\" and the output tree \"link\" overlap: give two trees, "
       "neither inside the other"},
      {{"-SITE=src"}, "wox: -SITE=src needs -OUTPUT=DIR, the tree its pages go to"},
      {{"-SITE=missing", "-OUTPUT=public"},
       "wox: the site's source tree \"missing\" is not a directory"},
      {{"-SITE=src", "-OUTPUT=public", "-PAGEEXT=a.b"},
       "wox: -PAGEEXT=a.b: give an extension such as \"html\" (letters and digits, no dot "
       "inside)"},
      {{"-SITE=src", "-OUTPUT=public", "page.src"},
       "wox: -SITE=src builds the whole site: name no page or response file with it"},
  };
  Write("src/pages/page.src", "<P>x</P>\n");
  // link is another name for src, so comparing the names as given would not show the overlap.
  // "./src/" in the table is the same trap in another spelling.
  fs::create_directory_symlink("src", "link");
  for (const Case& c : cases) {
    WoxRun run = Wox(c.args);
    EXPECT_EQ(run.exit, 1) << run.out;
    EXPECT_TRUE(Has(run, c.line)) << run.out;
    EXPECT_EQ(run.out.find("Processing file"), std::string::npos) << run.out;
  }
  EXPECT_FALSE(fs::exists("public"));
  EXPECT_FALSE(fs::exists("src/public"));
}

TEST_F(SiteTest, TheSiteFileBuildsTheSiteWithWoxAlone) {
  // A line may hold several options, and a '#' starts a comment at the head of a line or behind an
  // option.
  Write("wox.site", "# the site\n-SITE=src -OUTPUT=out\n-OUTEXT=html  # for the server\n");
  Write("src/index.src", "<P>home</P>\n");
  WoxRun run = Wox({});
  ASSERT_EQ(run.exit, 0) << run.out;
  EXPECT_EQ(Read("out/index.html"), "<P>home</P>\r\n");
  // The command line's options come after the file's.
  WoxRun again = Wox({"-NODEPEND", "-SILENT"});
  // -SILENT is given on the command line alone, and the empty output shows that it took effect
  // together with the trees from the file.
  EXPECT_EQ(again.exit, 0) << again.out;
  EXPECT_EQ(again.out, "");

  // "out" stands on the second line without a dash. The message must count lines as an editor
  // does, from 1.
  Write("wox.site", "-SITE=src\nout\n");
  WoxRun bad = Wox({});
  EXPECT_EQ(bad.exit, 1) << bad.out;
  EXPECT_TRUE(Has(bad,
                  "wox: wox.site line 2: \"out\" is not an option (the site file holds "
                  "options only)"));
}

// Waits until the condition holds, for at most ten seconds.
bool Eventually(const std::function<bool()>& holds) {
  // 200 waits of 50 milliseconds make the ten seconds; time spent in the condition itself comes on
  // top. The look after the loop covers a change during the last wait.
  for (int i = 0; i < 200; ++i) {
    if (holds()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return holds();
}

TEST_F(SiteTest, TheWatchBuildsNewPagesAndFilesAndRemovesDeletedOnes) {
  WriteSite();
  // StartProcess returns while wox is still running, so the tree can be changed under it. Its
  // output goes to .console as in the other runs, but is read here only once the process has
  // ended.
  pid_t watch = StartProcess(WoxLaunch({"-SITE=src", "-OUTPUT=public", "-WATCH"}));
  ASSERT_GT(watch, 0);
  // Waits until the first build has got as far as this page, so that the changes below are made
  // while the watch is running.
  EXPECT_TRUE(Eventually([] { return fs::exists("public/news/old/2001.htm"); }));
  // blog and css are new directories, so the watch has to find files in places that did not exist
  // when it started.
  Write("src/blog/first.src", "<P>first</P>\n");
  Write("src/css/site.css", "p {}\n");
  fs::remove("src/js/app.js");
  EXPECT_TRUE(Eventually([] { return fs::exists("public/blog/first.htm"); }));
  EXPECT_TRUE(Eventually([] { return fs::exists("public/css/site.css"); }));
  EXPECT_TRUE(Eventually([] { return !fs::exists("public/js/app.js"); }));
  // An interrupt ends the watch, also in the middle of a build.
  kill(watch, SIGINT);
  // Any code from 0 up will do, since the interrupt may arrive during a build or between two. That
  // the watch ended in its own way is told by the line it prints.
  EXPECT_GE(ExitCodeOf(WaitProcess(watch, 30, true)), 0);
  // Has takes a WoxRun, so the text is wrapped in one; the 0 is a filler that Has does not look
  // at.
  EXPECT_TRUE(Has(WoxRun{0, Read(".console")}, "wox: watch ended")) << Read(".console");
  // Read after the process has ended, so the page cannot be caught half written, as it could be
  // right after its name first appears.
  EXPECT_EQ(Read("public/blog/first.htm"), "<P>first</P>\r\n");
}

}  // namespace
