// Program identity: the name that starts every driver line, and the version
// that the banner and the closing comment show.
#pragma once

constexpr const char* PROGRAM_NAME = "wox";
constexpr int VERSION_MAJOR = 1;
constexpr int VERSION_MINOR = 10;
constexpr const char* VERSION_KIND = "RELEASE";
constexpr const char* PLATFORM_WORD = "DOS";
