// A test that runs in a scratch directory of its own: made new under the
// system's temporary directory, the current directory while the test runs,
// and removed with everything in it afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

// Tests that run wox's code in their own process tell it the directory
// changed (it keeps the one it last saw); tests of the built program
// have no such code to tell.
#if __has_include("platform/cwd.h")
#include "platform/cwd.h"
#define WOX_SCRATCH_FORGETS_DIRECTORY 1
#endif

class ScratchDirectoryTest : public ::testing::Test {
 protected:
  explicit ScratchDirectoryTest(const char* prefix) : prefix_(prefix) {}
  void SetUp() override {
    std::string pattern =
        (std::filesystem::temp_directory_path() / ("wox-" + prefix_ + "-XXXXXX")).string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    home_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
    DirectoryChanged();
  }
  void TearDown() override {
    std::filesystem::current_path(home_);
    DirectoryChanged();
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
  std::filesystem::path home_;

 private:
  static void DirectoryChanged() {
#ifdef WOX_SCRATCH_FORGETS_DIRECTORY
    ForgetCurrentDirectory();
#endif
  }
  std::string prefix_;
};
