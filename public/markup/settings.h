// The settings a page starts from and leaves to the next: the message
// threshold and form, the delimiters, the search path, the temporary
// directory once chosen and the global options. One value, copied,
// compared and hashed from one list of its fields.
#pragma once

#include <cstdint>

#include "markup/task.h"

struct PageSettings {
  MessageLog messages;
  MarkupSyntax syntax;  // the delimiters, with the reader's tables for them
  char includeSearchPath[INCLUDE_PATH_SIZE];
  char tempDirectory[TEMP_NAME_SIZE];
  bool localOptions;       // a job's own option store is pushed
  uint64_t options;        // the global options, as one hash
  uint64_t outputOptions;  // the same without those that shape no page
};

// The settings of the run as they stand.
void CaptureSettings(const RunContext* run, PageSettings* settings);
// Puts back what a page may change outside the option stores (which safe
// mode restores by their push and pop); the delimiters with their tables.
void RestoreSettings(RunContext* run, const PageSettings* settings);

bool SettingsEqual(const PageSettings& a, const PageSettings& b);
// The same settings give the same hash in every process and every run.
uint64_t HashSettings(const PageSettings& settings);
// The hash of what shapes a page's bytes: the message threshold and form
// and the temporary directory are left out, and of the options those that
// only say what is shown or whether to check (QUIET, MSGFORMAT, DEPEND). A page built
// under other such settings is the same page.
uint64_t HashOutputSettings(const PageSettings& settings);
