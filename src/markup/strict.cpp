// Strict mode's setting, read from the bits the option set keeps: every IF
// and declaration asks for it, so it costs no look-up.
#include "markup/strict.h"

#include "markup/task.h"
#include "options/option.h"
#include "support/msg.h"

bool IsStrictRun(const RunContext* run) { return IsOptionOn(&run->options, OPTION_FLAG_STRICT); }

uint16_t MistakeSeverity(const RunContext* run) {
  return IsStrictRun(run) ? MSG_ERROR : MSG_WARNING;
}
