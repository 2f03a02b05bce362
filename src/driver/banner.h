// Program identity and the texts printed at start: the banner and the usage.
#pragma once

constexpr const char* PROGRAM_NAME = "wox";
constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 10;
constexpr const char* VERSION_KIND = "RELEASE";
constexpr const char* PLATFORM_WORD = "DOS";
constexpr const char* DEFAULT_RESPONSE_FILE = "wox.rsp";
constexpr const char* DEFAULT_FILE_VARIABLE = "WOXDEF";

void PrintBanner();
void PrintUsage();
