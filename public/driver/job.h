// The file job: one source file into one output file, through the project
// default pass, the source pass and at most one template pass, behind the
// dependency gate. Owns the per-file variable store and the ALT-text store.
#pragma once

struct ProgramRun;

constexpr const char* PROJECT_DEFAULT_FILE = "wox.def";

int ProcessSourceFile(ProgramRun* run, const char* sourceName, const char* outputName);
