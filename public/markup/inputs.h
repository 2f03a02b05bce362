// The bounds of safe mode: every file a page reads or names must lie in
// the run's tree, which the site's owner may name; the refusals of a page
// are reported, counted, and fail it once its passes end.
#pragma once

#include <cstddef>

struct RunContext;
struct Task;
struct TextFile;

// 1 when SAFE is on for the pass or job now running.
bool IsSafeRun(const RunContext* run);

// Names the tree of safe mode: the directory, relative names against the
// current directory, resolved now. 1, or 0 when it is no directory
// (reported; nothing is built then).
int NameSafeTree(RunContext* run, const char* directory);

// Admits a file that is open as the TextFile, a name about to be looked at
// (a file's size or date, an image), or an output. Outside safe mode each
// is admitted; in it, only what resolves, after symlinks, inside the tree
// (a name that reaches no file is admitted: nothing is read). 1, or 0 when
// refused.
int AdmitInputFile(RunContext* run, const TextFile* file);
int AdmitInputName(const RunContext* run, const char* name);
int AdmitOutputName(const RunContext* run, const char* name);

// Where safe mode places outputs: the output tree in site mode, else the
// tree.
const char* SafeOutputBounds(const RunContext* run);

// The refusal of a file that lies outside the tree, as the run reports it
// (the source, an output, a template, a dependency file): "wox: <role>",
// the name as shown, and how the name looked at leaves the tree. Returns 0.
int ReportOutsideTree(const RunContext* run, const char* role, const char* shown, const char* name);

// The same for the tags of a pass: a refusal is reported with its line and
// counted for the page (0), and the pass goes on.
int AdmitPageFile(Task* task, const TextFile* file);
int AdmitPageName(Task* task, const char* name);
// Counts a refusal of the page that the tag reported itself.
void CountPageRefusal(Task* task);
// The refusals of the page being built: none at its start; any fails it.
void ClearPageRefusals(RunContext* run);
bool HasPageRefusals(const RunContext* run);
