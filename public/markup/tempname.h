// Temporary names: the directory every temporary file of the run goes in,
// chosen once (TEMP, TMP, TMPDIR, else /tmp) and kept in the run, and the
// names made in it, with a file created for them or not.
#pragma once

#include <cstddef>

#include "markup/task.h"

constexpr const char* TEMP_FILE_PREFIX = "wox";

// Creates a new, empty temporary file exclusively and stores its name;
// returns the descriptor of its creation, through which alone it is used
// again, or -1.
int CreateTempFilename(RunContext* run, char* buffer, size_t size);

// A name of the temporary-file form that no file is made for (a macro
// body's, which lives in memory); 0 when none can be made.
int MakeTempName(RunContext* run, char* buffer, size_t size);
