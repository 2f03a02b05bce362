// The bounds of safe mode: every file a page reads or names must lie in
// the run's tree.
#pragma once

#include <cstddef>

struct RunContext;
struct Task;
struct TextFile;

// 1 when SAFE is on for the pass or job now running.
bool IsSafeRun(const RunContext* run);

// Admits a file that is open as the TextFile, a name about to be looked at
// (a file's size or date, an image), or an output. Outside safe mode each
// is admitted; in it, only what resolves, after symlinks, inside the tree
// where the run started (a name that reaches no file is admitted: nothing
// is read). 1, or 0 when refused.
int AdmitInputFile(RunContext* run, const TextFile* file);
int AdmitInputName(const RunContext* run, const char* name);
int AdmitOutputName(const RunContext* run, const char* name);

// The same for the tags of a pass: a refusal is an error of the pass.
int AdmitPageFile(Task* task, const TextFile* file);
int AdmitPageName(Task* task, const char* name);
