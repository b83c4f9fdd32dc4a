// A system root of the fuzz target's own, for the parsers that read files
// under it: created once per process and removed when the process exits.
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fuzzing {

inline std::filesystem::path& sysroot_path() {
  static std::filesystem::path path;
  return path;
}

inline std::filesystem::path fuzz_sysroot(const std::string& name) {
  std::filesystem::path& root = sysroot_path();
  root = std::filesystem::temp_directory_path() / ("vg-fuzz-" + name + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  ::setenv("VEYRGUARD_SYSROOT", root.c_str(), 1);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(sysroot_path(), ignored);
  });
  return root;
}

}  // namespace fuzzing
