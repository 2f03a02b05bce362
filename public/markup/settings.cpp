// The settings as canonical bytes: every field once, in one order, each
// marked by whether it shapes a page's bytes. Equality and both hashes are
// taken over those bytes, so a field added to the list is copied, compared
// and hashed alike.
#include "markup/settings.h"

#include <cstring>

#include "options/option.h"
#include "platform/hash.h"

// Room for the longest fields whole, with their ends.
constexpr size_t CANONICAL_SIZE = INCLUDE_PATH_SIZE + TEMP_NAME_SIZE + 64;

struct Canonical {
  unsigned char bytes[CANONICAL_SIZE];
  size_t used;
  bool outputOnly;  // only the fields that shape a page's bytes
};

static void Add(Canonical* canonical, bool shapesOutput, const void* data, size_t length) {
  if (canonical->outputOnly && !shapesOutput) return;
  std::memcpy(canonical->bytes + canonical->used, data, length);
  canonical->used += length;
}

// A text field, cut at its buffer's end, with its terminator: "ab" then
// "c" differs from "a" then "bc".
static void AddText(Canonical* canonical, bool shapesOutput, const char* text, size_t size) {
  Add(canonical, shapesOutput, text, strnlen(text, size - 1) + 1);
}

static void MakeCanonical(const PageSettings& settings, bool outputOnly, Canonical* canonical) {
  canonical->used = 0;
  canonical->outputOnly = outputOnly;
  Add(canonical, false, &settings.messages.threshold, sizeof settings.messages.threshold);
  Add(canonical, false, &settings.messages.form, sizeof settings.messages.form);
  Add(canonical, true, &settings.syntax.openDelimiter, 1);
  Add(canonical, true, &settings.syntax.closeDelimiter, 1);
  AddText(canonical, true, settings.includeSearchPath, sizeof settings.includeSearchPath);
  AddText(canonical, false, settings.tempDirectory, sizeof settings.tempDirectory);
  Add(canonical, true, &settings.localOptions, sizeof settings.localOptions);
  Add(canonical, false, &settings.options, sizeof settings.options);
  Add(canonical, true, &settings.outputOptions, sizeof settings.outputOptions);
}

// Options are summed, one hash each: the same options in another order in
// their chains are the same settings.
struct OptionSums {
  uint64_t all;
  uint64_t output;
};

static bool ShapesNoPage(const char* name) {
  return std::strcmp(name, "QUIET") == 0 || std::strcmp(name, "DEPEND") == 0 ||
         std::strcmp(name, "MSGFORMAT") == 0 || std::strcmp(name, "SILENT") == 0;
}

static void AddOption(const Variable* variable, void* userData) {
  uint64_t hash = HashText(FNV_OFFSET, variable->name);
  hash = HashText(hash, variable->value);
  hash = HashBytes(hash, &variable->type, sizeof variable->type);
  hash = HashBytes(hash, &variable->flag, sizeof variable->flag);
  auto* sums = static_cast<OptionSums*>(userData);
  sums->all += hash;
  if (!ShapesNoPage(variable->name)) sums->output += hash;
}

void CaptureSettings(const RunContext* run, PageSettings* settings) {
  settings->messages = run->messages;
  settings->syntax = run->syntax;
  std::memcpy(settings->includeSearchPath, run->includeSearchPath,
              sizeof settings->includeSearchPath);
  std::memcpy(settings->tempDirectory, run->tempDirectory, sizeof settings->tempDirectory);
  settings->localOptions = run->options.current != &run->options.global;
  OptionSums sums = {0, 0};
  VisitVariables(&run->options.global, AddOption, &sums);
  settings->options = sums.all;
  settings->outputOptions = sums.output;
}

void RestoreSettings(RunContext* run, const PageSettings* settings) {
  run->messages = settings->messages;
  run->syntax = settings->syntax;
  std::memcpy(run->includeSearchPath, settings->includeSearchPath, sizeof run->includeSearchPath);
}

bool SettingsEqual(const PageSettings& a, const PageSettings& b) {
  Canonical first;
  Canonical second;
  MakeCanonical(a, false, &first);
  MakeCanonical(b, false, &second);
  return first.used == second.used && std::memcmp(first.bytes, second.bytes, first.used) == 0;
}

uint64_t HashSettings(const PageSettings& settings) {
  Canonical canonical;
  MakeCanonical(settings, false, &canonical);
  return HashBytes(FNV_OFFSET, canonical.bytes, canonical.used);
}

uint64_t HashOutputSettings(const PageSettings& settings) {
  Canonical canonical;
  MakeCanonical(settings, true, &canonical);
  return HashBytes(FNV_OFFSET, canonical.bytes, canonical.used);
}
