// The dependency check: whether an output file is newer than a source and
// everything the source pulls in (includes, templates, images, files whose
// size or time it shows), so that the file job can skip it.
#pragma once

// Files scanned may nest this deep; deeper means files that include one
// another in a circle.
constexpr unsigned MAX_DEPENDENCY_DEPTH = 64;

struct RunContext;

int CompareFileTimes(const RunContext* run, const char* sourceName, const char* outputName);
int CheckDependencies(RunContext* run, const char* sourceName, const char* outputName);
