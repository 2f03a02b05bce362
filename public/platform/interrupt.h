// Interruption: SIGINT, SIGTERM and SIGHUP end a run like a failure, so that
// the output being written is dropped (unless PRECIOUS), a running command
// is stopped and temporary files go. The signal only raises a flag.
#pragma once

// Catches SIGINT, SIGTERM and SIGHUP for the whole run: every one of them,
// the second too, only raises the flag, so that nothing cuts the clean-up
// short. SIGXFSZ and SIGPIPE are ignored: a write past the file-size limit,
// or into a pipe whose reader has gone, then fails like any other write and
// is reported, and the run ends cleanly.
void HostCatchInterrupts();
int HostInterrupted();
