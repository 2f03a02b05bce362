// The banner and the usage text.
#include "driver/banner.h"

#include "platform/console.h"
#include "platform/host.h"

#ifndef WOX_BUILD_DATE
#error "the build passes WOX_BUILD_DATE"
#endif

// Goes out through HostPrintProgress, while the usage and help texts go through HostPrint, so the
// banner stays on the progress channel, apart from text the user asked for. The order matters: the
// first call opens with an empty line and the last closes with one, which sets the three lines off
// from other output.
void PrintBanner() {
  // The minor version is padded to two digits, so major 2 with minor 5 prints as 2.05 and minor 10
  // as 2.10. WOX_BUILD_DATE fills a %s, so the build has to define it as a quoted string, not as
  // bare text.
  HostPrintProgress("\n%s %d.%02d (%s) - HTML pre-processor (%s)\n", PROGRAM_NAME, VERSION_MAJOR,
                    VERSION_MINOR, WOX_BUILD_DATE, VERSION_KIND);
  HostPrintProgress("Macros, blocks, includes and image sizes for hand-written HTML.\n");
  HostPrintProgress("[%s]\n\n", PLATFORM_WORD);
}

// The short text, with its option names packed by hand. It does not read OPTION_LINES, so a new or
// renamed option has to be edited both here and in that table.
void PrintUsage() {
  HostPrint("Reads a source HTML file with wox tags and writes the reformatted HTML file.\n");
  HostPrint("Report problems to the wox developers with the source file that shows them.\n");
  // PROGRAM_NAME fills in the command here, but the prose lines spell out wox themselves and would
  // not follow a change of that constant. The later forms start with seven blanks, the width of
  // "usage: ", to line up under this one.
  HostPrint("usage: %s [options] <source HTML file> <reformatted HTML file>\n", PROGRAM_NAME);
  HostPrint("       %s [options] @<response file>\n", PROGRAM_NAME);
  HostPrint("       %s [options] @\n", PROGRAM_NAME);
  HostPrint("       %s [options] -SITE=<source tree> -OUTPUT=<output tree>\n", PROGRAM_NAME);
  HostPrint("\nSee accompanying readme.txt and on-line reference for full details.\n");
  // The lines that follow are indented by nine blanks, the width of "Options: ".
  HostPrint("Options: -CONDENSE -QUIET -SILENT -NODEPEND -NOIMGXY -PRECIOUS -DELIM=SQUARE|CURLY\n");
  HostPrint("         -EOL=LF -MSGFORMAT=GNU -SAFE -NOSTAMP -DEPFILE[=NAME] -DIRECTORY=DIR\n");
  HostPrint("         -JOBS[=N] -KEEPGOING -SYNC -WATCH[=POLL] -SERVE[=PORT] -?\n");
  HostPrint("         -SITE=SRC -OUTPUT=DIR -PAGEEXT=EXT -OUTEXT=EXT\n");
  HostPrint("         --help --version\n");
  HostPrint("The file name \"-\" reads standard input or writes standard output.\n");
  HostPrint("wox is free software under the MIT licence; it comes with no warranty.\n");
}

// One line for each option and what it does, for --help.
static constexpr const char* OPTION_LINES[] = {
    "  -CONDENSE          runs of line ends become one blank",
    "  -QUIET, -VERBOSE   hide or show the information messages [-]",
    "  -SILENT            print only warnings and errors: nothing when all is well",
    "  -NODEPEND          build every page, up to date or not",
    "  -NOIMGXY           leave IMG tags without WIDTH and HEIGHT",
    "  -PRECIOUS          keep what a failed page wrote in its place",
    "  -DELIM=SQUARE|CURLY  wox's tags between [] or {} instead of <>",
    "  -EOL=LF            end the output's lines with LF, not CR LF",
    "  -MSGFORMAT=GNU     messages as FILE:LINE: SEVERITY: TEXT on standard error",
    "  -SAFE[=DIR]        pages may run no command nor reach outside DIR (default: here)",
    "  -NOSTAMP           no comment naming wox before </BODY>",
    "  -STRICT            mistakes wox would pass over fail the page",
    "  -DEPFILE[=NAME]    write a dependency file for make and ninja",
    "  -DIRECTORY=DIR     build from DIR",
    "  -JOBS[=N]          pages built at once (default: one per processor)",
    "  -KEEPGOING         a page that fails does not stop the run",
    "  -SYNC              each page's text reaches the disk before its name",
    "  -WATCH[=POLL]      build, then build again the pages each change reaches",
    "  -SERVE[=PORT]      -WATCH, and serve the pages on 127.0.0.1 with live reload",
    "  -SITE=SRC          build the site tree SRC (wox alone reads wox.site)",
    "  -OUTPUT=DIR        the tree a site's pages and files go to",
    "  -PAGEEXT=EXT       what a site's page sources end in (default: src)",
    "  -OUTEXT=EXT        what a site's pages end in (default: htm)",
    "  --version          print the version and stop",
};

void PrintHelp() {
  HostPrint("usage: %s [options] <source HTML file> <reformatted HTML file>\n", PROGRAM_NAME);
  // The default response file is typed out here, so it must be kept in step with
  // DEFAULT_RESPONSE_FILE in banner.h.
  HostPrint("       %s [options] @<response file>    (@ alone: wox.rsp)\n", PROGRAM_NAME);
  HostPrint("       %s [options] -SITE=<source tree> -OUTPUT=<output tree>\n", PROGRAM_NAME);
  HostPrint("The file name \"-\" reads standard input or writes standard output.\n");
  HostPrint("Options (any case, also as OPT words in a page or wox.def):\n");
  // Entries print in table order, and a new one needs no count changed. Each is passed as an
  // argument, not as the format, so a percent sign in an entry would print as it stands. The line
  // end is added here, and the column spacing is part of the entry itself.
  for (const char* line : OPTION_LINES) HostPrint("%s\n", line);
  HostPrint("The manual: man wox, and reference.md in share/doc/wox where wox is installed.\n");
}
