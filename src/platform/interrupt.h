// Interruption: SIGINT, SIGTERM and SIGHUP end a run like a failure, so that
// the output being written is dropped (unless PRECIOUS), a running command
// is stopped and temporary files go. The signal only raises a flag.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP for the whole run: every one of them,
// the second too, only raises the flag, so that nothing cuts the clean-up
// short. SIGXFSZ is ignored: a write past the file-size limit then fails
// like any other write and is reported.
void HostCatchInterrupts();
int HostInterrupted();
