// The banner and the usage text.
#include "driver/banner.h"

#include "platform/console.h"
#include "platform/host.h"

#ifndef WOX_BUILD_DATE
#error "the build passes WOX_BUILD_DATE"
#endif

// Prints the program's identity and its command-line help through HostPrint, using the constants
// of banner.h and the build date passed in by the build. The two functions share no state, so
// neither relies on the other having run.
void PrintBanner() {
  // The minor version is padded to two digits: 1 and 10 print as 1.10, and a minor of 5 would
  // print as 1.05. WOX_BUILD_DATE fills a %s, so it must be defined as a quoted string.
  HostPrint("\n%s %d.%02d (%s) - HTML pre-processor (%s)\n", PROGRAM_NAME, VERSION_MAJOR,
            VERSION_MINOR, WOX_BUILD_DATE, VERSION_KIND);
  HostPrint("Macros, blocks, includes and image sizes for hand-written HTML.\n");
  HostPrint("[%s]\n\n", PLATFORM_WORD);
}

void PrintUsage() {
  HostPrint("Reads a source HTML file with wox tags and writes the reformatted HTML file.\n");
  HostPrint("Report problems to the wox developers with the source file that shows them.\n");
  HostPrint("usage: %s [options] <source HTML file> <reformatted HTML file>\n", PROGRAM_NAME);
  HostPrint("       %s [options] @<response file>\n", PROGRAM_NAME);
  HostPrint("       %s [options] @\n", PROGRAM_NAME);
  HostPrint("\nSee accompanying readme.txt and on-line reference for full details.\n");
  // This list is fixed text, not built from the option parser, so an option added there appears
  // here only when written in by hand.
  HostPrint("Options: -CONDENSE -QUIET -NODEPEND -NOIMGXY -PRECIOUS -DELIM=SQUARE|CURLY -?\n");
  HostPrint("         -EOL=LF -MSGFORMAT=GNU -SAFE -NOSTAMP -DEPFILE[=NAME] -DIRECTORY=DIR\n");
  HostPrint("         -JOBS[=N]\n");
  HostPrint("         --help --version\n");
  HostPrint("The file name \"-\" reads standard input or writes standard output.\n");
  HostPrint("wox is free software under the MIT licence; it comes with no warranty.\n");
}
