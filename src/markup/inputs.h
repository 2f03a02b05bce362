// The files a page is made from, and the bounds of safe mode. A file job
// notes every file it reads, as it was opened, for its dependency file; in
// safe mode every file a page reads or names must lie in the run's tree.
#pragma once

#include <cstddef>

struct RunContext;
struct Task;
struct TextFile;

struct InputName;

// The names a job has read so far, each once, in the order first read.
struct InputList {
  InputName* first;  // pool memory, one record per name
  InputName* last;
  bool recording;  // off: nothing is noted (no dependency file is written)
};

void StartInputList(InputList* list, bool recording);
void EndInputList(InputList* list);
// Notes a name ('\' or '/' form) once; 0 when memory ran out.
int NoteInput(InputList* list, const char* filename);
// Calls the visitor with each name noted, in the host's form ('/').
void VisitInputs(const InputList* list, void (*visit)(const char* name, void* data), void* data);

// 1 when SAFE is on for the pass or job now running.
bool IsSafeRun(const RunContext* run);

// Admits a file that is open as the TextFile, a name about to be looked at
// (a file's size or date, an image), or an output. Outside safe mode each
// is admitted; in it, only what resolves, after symlinks, inside the tree
// where the run started (a name that reaches no file is admitted: nothing
// is read). An admitted open file is noted; a name is noted by the caller
// once its file was read. 1, or 0 when refused.
int AdmitInputFile(RunContext* run, const TextFile* file);
int AdmitInputName(const RunContext* run, const char* name);
int AdmitOutputName(const RunContext* run, const char* name);

// The same for the tags of a pass: a refusal is an error of the pass.
int AdmitPageFile(Task* task, const TextFile* file);
int AdmitPageName(Task* task, const char* name);
