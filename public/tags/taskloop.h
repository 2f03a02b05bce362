// The task loop: one pass over an input, copying plain text to the output
// and carrying out each markup through macro expansion, metatags and the
// tag table, which it owns; and the bound on nested passes.
#pragma once

#include <cstdint>

#include "markup/task.h"

// Nested passes (block replays, metatags, includes, command output) may go
// this deep; deeper means a macro or file that pulls itself in.
constexpr unsigned MAX_NESTED_PASSES = 64;

// All the nested passes that one markup of an outermost pass unfolds into:
// a body that uses itself more than once would otherwise grow them
// exponentially within the depth bound.
constexpr unsigned MAX_PASSES_UNDER_ONE_MARKUP = 20000;

int ProcessTask(Task* task);

// Runs a nested pass for the parent's markup (a child from ChildTask),
// refusing one nested too deep with a message naming what is replayed,
// against the parent's input.
int ProcessNestedTask(Task* parent, Task* child, const char* what);
