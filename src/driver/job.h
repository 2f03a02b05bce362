// The file job: one source file into one output file, through the project
// default pass, the source pass and at most one template pass, behind the
// dependency gate. Owns the per-file variable store and the ALT-text store.
#pragma once

constexpr const char* PROJECT_DEFAULT_FILE = "wox.def";
constexpr const char* TEMPLATE_VARIABLE = "__!TEMPLATE FILE~";

int ProcessSourceFile(const char* sourceName, const char* outputName);
