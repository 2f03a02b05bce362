// Parallel builds of a response file's pages (-JOBS). Lines are read ahead
// in batches; worker processes build the batch's pages ahead of their turn
// and the run puts each in place in its turn, so that outputs, console and
// result are those of building the pages one after another.
#pragma once

struct ProgramRun;
struct TextFile;

// Reads and carries out the rest of the response file's lines, as the
// sequential reading does; the run's result.
int ReadResponseLinesAhead(ProgramRun* run, TextFile* file);
