// The program run: the command line, the default file named by WOXDEF,
// response files and the exit code. Owns the global variable store and the
// default file name for the whole run.
#pragma once

#include <cstddef>

struct HostFileStatus;
struct TextFile;
struct VarStore;

constexpr size_t FILENAME_SIZE = 64;
constexpr size_t RESPONSE_LINE_SIZE = 128;

// Response files may nest this deep; deeper means one names itself.
constexpr unsigned MAX_RESPONSE_DEPTH = 16;

int RunProgram(int argc, char** argv);

int GetDefaultFilename(char* buffer, size_t size);
int ProcessDefaultFile();
int ProcessResponseFile(const char* name);

// Applies the option words of a response-file line (cut in place) and
// gives its first two file names, or none; further names are warned about.
void ReadResponseWords(TextFile* file, char* line, const char** first, const char** second);

VarStore* GetGlobalVariableStore();

// The default file in use for this run, or the empty text.
const char* GetDefaultFilenameInUse();

// 1 when the file is the default file or a response file being read, with
// what it is and its name; a job must not write it.
int IsRunInput(const HostFileStatus& file, const char** role, const char** name);
