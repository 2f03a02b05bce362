// Site mode: a source tree built into an output tree. Every page source
// under the tree is built to the same place under the output tree, the
// other files are copied there, and what the build log says wox placed
// whose source is gone is removed. Owns the site's options.
#pragma once

#include <cstddef>

struct ProgramRun;

// The file in a site's directory that holds its options, so that "wox"
// alone there builds it.
constexpr const char* SITE_FILE = "wox.site";
constexpr const char* DEFAULT_PAGE_EXTENSION = ".src";
constexpr const char* DEFAULT_OUTPUT_EXTENSION = ".htm";
constexpr size_t SITE_EXTENSION_SIZE = 32;

struct SiteOptions {
  const char* source;                         // -SITE=SRC as given; none outside site mode
  const char* output;                         // -OUTPUT=DIR as given
  char pageExtension[SITE_EXTENSION_SIZE];    // -PAGEEXT: what makes a file a page source
  char outputExtension[SITE_EXTENSION_SIZE];  // -OUTEXT: what its output ends in
};

void InitializeSiteOptions(SiteOptions* site);
// A site option of the command line or the site file: 1 taken, 0 not a
// site option, -1 a bad value (reported).
int ReadSiteArgument(SiteOptions* site, const char* argument);
// Whether the argument is -SITE=, which names the site itself.
bool NamesSite(const char* argument);

// Reads the site file's words, each handed to take as a command-line
// argument would be; 1, or 0 when the file cannot be read or holds a word
// that is no option (reported). The words live as long as the run.
using SiteWordTaker = int (*)(ProgramRun* run, const char* word);
int ReadSiteFile(ProgramRun* run, SiteWordTaker take);
// Frees what the site file's reading kept, at the run's end.
void ReleaseSiteFile();

// Builds the site: its pages as a response file's lines would, then its
// other files, then what is stale. 1 when every step succeeded.
int BuildSite(ProgramRun* run);

// The project default file for a site's page: the nearest wox.def from
// the page's directory up to the site's tree; "" when there is none.
void FindSiteDefaultFile(const ProgramRun* run, const char* sourceName, char* buffer, size_t size);
