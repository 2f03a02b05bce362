// Interruption: SIGINT and SIGTERM end a run like a failure, so that the
// output being written is deleted (unless PRECIOUS) and temporary files go.
// The signal only raises a flag; the reader sees it and fails the pass.
#pragma once

// Catches the first SIGINT or SIGTERM; a second one ends the program at once.
void HostCatchInterrupts();
int HostInterrupted();
