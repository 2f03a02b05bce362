// The console: standard output behind a buffer of wox's own, which holds
// the progress lines and messages of the run in the order they are printed.
// The buffer is process-wide, like standard output itself.
#pragma once

#include <cstdarg>
#include <cstddef>

// Console (standard output): buffered, flushed at program end and before a
// command runs, so that lines appear in order.
void HostPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostPrintV(const char* format, va_list args);
void HostPrintText(const char* text, size_t length);
// Progress lines (the banner, "Processing ...", "... successfully created",
// "... up to date"): printed unless the run is silent (-SILENT), in which
// only warnings and errors are.
void HostPrintProgress(const char* format, ...) __attribute__((format(printf, 1, 2)));
void HostSetSilent(bool silent);
void HostConsoleFlush();

// From now on the console writes to standard error, so that standard
// output carries a page alone; what waits is written first.
void HostConsoleToErrors();
// The descriptor the console writes to: a command's output goes there too.
int HostConsoleDescriptor();
// A line for standard error, in order with the console's lines.
void HostPrintDiagnostic(const char* text, size_t length);
// From now on everything printed but the progress lines (what is left is
// the run's warnings and errors, as printed) is also written to the
// descriptor; -1 stops it.
void HostTeeConsole(int descriptor);

// A page built ahead of its turn prints into a capture, which its turn
// replays on the console in the same order, standard error's lines
// included. The capture starts empty (what waited is written first); a
// discarding one keeps nothing. Stopping gives the bytes, valid until the
// next start.
void HostStartConsoleCapture(bool discard);
const char* HostStopConsoleCapture(size_t* length);
void HostReplayConsole(const char* bytes, size_t length);
