// Dependency files for make, ninja and other build engines: after a job
// succeeds, "OUTPUT: INPUT ..." naming every file the output was made from,
// as it was opened, in the Makefile syntax that both read.
#pragma once

#include <cstddef>

struct InputList;

enum DepfileMode : unsigned char {
  DEPFILE_NONE = 0,
  DEPFILE_BESIDE = 1,  // OUTPUT.d beside each output
  DEPFILE_NAMED = 2,   // one file, for a run of one page
};

// A name as make and ninja read it back: blanks, '#' and ':' behind a
// backslash, '$' doubled. 0 when it does not fit.
int EscapeDepfileName(const char* name, char* escaped, size_t size);

// The way from the directory wox started in to the current one, ending in
// '/' ("" when they are the same): names in a dependency file are relative
// to where the build tool started wox, not to where a job runs.
int GetDepfilePrefix(const char* startDirectory, char* prefix, size_t size);

// Writes the dependency file of a page made from the default file (when
// named) and the inputs, each relative name behind the prefix; 1, or 0
// with a message when it cannot be written.
int WriteDepfile(const char* depfileName, const char* outputName, const char* defaultFile,
                 const InputList* inputs, const char* prefix);
