// Strict mode's setting, read from the option store at each mistake: the
// mistakes are rare, so the look-up costs nothing on a page without them.
#include "markup/strict.h"

#include "markup/task.h"
#include "options/option.h"
#include "support/msg.h"

bool IsStrictRun(const RunContext* run) { return IsOptionEnabled(&run->options, "STRICT") != 0; }

uint16_t MistakeSeverity(const RunContext* run) {
  return IsStrictRun(run) ? MSG_ERROR : MSG_WARNING;
}
