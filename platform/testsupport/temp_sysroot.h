// A fresh system root per test: created empty, exported through
// VEYRGUARD_SYSROOT for this process and its children, removed afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace testsupport {

class TempSysroot {
 public:
  TempSysroot();
  ~TempSysroot();
  TempSysroot(const TempSysroot&) = delete;
  TempSysroot& operator=(const TempSysroot&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Writes `contents` to `path`, creating its folders.
void write_text(const std::filesystem::path& path, const std::string& contents);
std::string read_text(const std::filesystem::path& path);

class SysrootTest : public ::testing::Test {
 protected:
  TempSysroot sysroot;
};

}  // namespace testsupport
