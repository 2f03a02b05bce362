// Strict mode (-STRICT, OPT STRICT): mistakes that wox otherwise passes over
// with a warning, or in silence, are errors that fail the page. Owns no
// state: the setting is the STRICT option of the run's option store.
#pragma once

#include <cstdint>

struct RunContext;

// 1 when STRICT is on for the pass or job now running.
bool IsStrictRun(const RunContext* run);
// The severity of such a mistake: an error in strict mode, else a warning.
uint16_t MistakeSeverity(const RunContext* run);
