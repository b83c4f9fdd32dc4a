// A policy file that cannot be written, even by root: `chattr +i` for the
// lifetime of the object. Where the file system has no such flag, held() is
// false and the caller skips what needs it.
#pragma once
#include <cstdlib>
#include <filesystem>
#include <string>

namespace sites::testing {

class ImmutableFile {
 public:
  explicit ImmutableFile(std::filesystem::path path) : path_(std::move(path)) {
    held_ = std::system(("chattr +i '" + path_.string() + "' 2>/dev/null").c_str()) == 0;
  }
  ~ImmutableFile() { release(); }
  ImmutableFile(const ImmutableFile&) = delete;
  ImmutableFile& operator=(const ImmutableFile&) = delete;
  bool held() const { return held_; }
  void release() {
    if (held_) held_ = std::system(("chattr -i '" + path_.string() + "'").c_str()) != 0;
  }

 private:
  std::filesystem::path path_;
  bool held_ = false;
};

}  // namespace sites::testing
