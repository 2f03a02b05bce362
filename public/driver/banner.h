// The texts printed at start, the banner and the usage, and the names the
// program run looks for.
#pragma once

#include "support/identity.h"

constexpr const char* DEFAULT_RESPONSE_FILE = "wox.rsp";
constexpr const char* DEFAULT_FILE_VARIABLE = "WOXDEF";

void PrintBanner();
void PrintUsage();
// The options, one line each, and where the manual is: for --help.
void PrintHelp();
