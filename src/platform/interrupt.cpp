// Interruption. The handler does only what is safe in a signal handler: it
// raises the flag. Reads of the host layer stop when they see it.
#include "platform/interrupt.h"

#include <csignal>

static volatile std::sig_atomic_t interrupted = 0;

static void NoteInterrupt(int /*signal*/) { interrupted = 1; }

void HostCatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on a pipe returns, and sees the flag.
  action.sa_flags = SA_RESETHAND;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int HostInterrupted() { return interrupted != 0; }
