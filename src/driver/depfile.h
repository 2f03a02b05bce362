// Dependency files for make, ninja and other build engines: after a job
// succeeds, "OUTPUT: INPUT ..." naming every file the output was made from,
// as it was opened, in the Makefile syntax that both read.
#pragma once

#include <cstddef>

struct PageRecord;
struct TextFile;

enum DepfileMode : unsigned char {
  DEPFILE_NONE = 0,
  DEPFILE_BESIDE = 1,  // OUTPUT.d beside each output
  DEPFILE_NAMED = 2,   // one file, for a run of one page
};

// What became of a name on its way into a dependency file.
enum DepfileEscape : unsigned char {
  DEPFILE_ESCAPED = 0,   // written into the buffer
  DEPFILE_TOO_LONG = 1,  // does not fit the buffer
  DEPFILE_UNSAFE = 2,    // make or ninja would read it as something else
};

// Where a name stands in a rule: the output before the colon, or one of
// the files it was made from after it. A few rules differ between them.
enum DepfileRole : unsigned char {
  DEPFILE_TARGET = 0,
  DEPFILE_PREREQUISITE = 1,
};

// A name ('\' or '/' between directories) as both make and ninja read it
// back: blanks, '#' and ':' behind a backslash, '$' doubled, '/' for '\'.
// A name with a byte that one of them reads as syntax and has no escape
// for (a control byte, ';', '|', '=', '*', a quote...), or one that make
// would take for a wildcard, an archive member, a library, a home
// directory, a pattern or a special target, is unsafe: nothing is written.
DepfileEscape EscapeDepfileName(const char* name, DepfileRole role, char* escaped, size_t size);

// The files a page was made from, for its dependency file: the regular
// files its record says it reached, each name once, in the order first
// reached, without the output and the default file; a name in the job's
// directory (given as an absolute name ending in '/') as the page named it.
struct DepfileInputs {
  const PageRecord* record;
  const char* directory;
  const char* output;       // absolute, as the record names it
  const char* defaultFile;  // absolute, or none
};

// Before a page is put in place: 1 when every name its dependency file
// would hold (the output, the default file when named, the inputs, each
// relative one behind the prefix) can be written, else 0 with a message
// naming the first that cannot.
int CheckDepfileNames(const char* outputName, const char* defaultFile, const DepfileInputs* inputs,
                      const char* prefix);

// The way from the directory wox started in to the current one, ending in
// '/' ("" when they are the same): names in a dependency file are relative
// to where the build tool started wox, not to where a job runs.
int GetDepfilePrefix(const char* startDirectory, char* prefix, size_t size);

// Writes the dependency file of a page made from the default file (when
// named) and the inputs, each relative name behind the prefix; 1, or 0
// with a message (naming it as shown) when it cannot be written. A file
// with a name that is unsafe is never written. With bounds (safe mode's
// tree) it is placed only inside them, as a page is.
int WriteDepfile(const char* depfileName, const char* shownName, const char* bounds,
                 const char* outputName, const char* defaultFile, const DepfileInputs* inputs,
                 const char* prefix);

// One dependency file of many rules (a whole site's, -DEPFILE=NAME): each
// rule an output and the files it was made from, given by absolute names
// and written relative to the start directory when they lie below it.
// Written under a temporary name and placed whole, or not at all: a name
// that cannot be written (reported) drops the file.
struct DepfileRules {
  TextFile* file;
  const char* shownName;
  char start[4096];  // the start directory, with its '/'
  bool open;         // a rule is open: its line end is due
  bool failed;
};
int OpenDepfileRules(DepfileRules* rules, TextFile* file, const char* depfileName,
                     const char* shownName, const char* bounds, const char* startDirectory);
void AddDepfileRule(DepfileRules* rules, const char* output);
void AddDepfilePrerequisite(DepfileRules* rules, const char* name);
// 1 when the file was placed whole.
int CloseDepfileRules(DepfileRules* rules);
