// For unit tests: what a call prints on wox's console, and a file's bytes.
// Standard output goes to a temporary file of its own for the length of
// the call, so the console's own buffering is seen as the user sees it.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "platform/console.h"

inline std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream contents;
  contents << in.rdbuf();
  return contents.str();
}

inline std::string CaptureConsole(const std::function<void()>& call) {
  HostConsoleFlush();
  std::fflush(stdout);
  char path[] = "/tmp/wox-console-XXXXXX";
  int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  int saved = dup(1);
  dup2(fd, 1);
  call();
  HostConsoleFlush();
  dup2(saved, 1);
  close(saved);
  close(fd);
  std::string text = ReadWholeFile(path);
  unlink(path);
  return text;
}
