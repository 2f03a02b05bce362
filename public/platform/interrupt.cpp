// Interruption. The handler does only what is safe in a signal handler: it
// raises the flag. Reads, opens, writes to pipes and the wait for a command
// see it and give up.
#include "platform/interrupt.h"

#include <csignal>
#include <initializer_list>

static volatile std::sig_atomic_t interrupted = 0;

static void NoteInterrupt(int /*signal*/) { interrupted = 1; }

void HostCatchInterrupts() {
  struct sigaction action = {};
  action.sa_handler = NoteInterrupt;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a read blocked on a pipe returns, and sees the flag.
  action.sa_flags = 0;
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGPIPE, SIG_IGN);
}

int HostInterrupted() { return interrupted != 0; }
