// A registry key below HKLM as the service reads it: values as raw text,
// cut at their first zero byte whatever their type, and subkey names.
#pragma once
#include <string>
#include <vector>

class CRegistryKey {
 public:
  CRegistryKey() = default;
  explicit CRegistryKey(std::string path) : path_(std::move(path)) {}
  void SetPath(const std::string& path) { path_ = path; }
  const std::string& GetPath() const { return path_; }

  // The value's bytes up to the first zero, read whole; "" when the key or
  // value cannot be read. The type is not looked at (DWORD 1 reads "\x01").
  std::string GetValue(const char* name) const;
  // Subkey names in enumeration order; empty when the key cannot be opened.
  const std::vector<std::string>& GetSubkeyNames();

 private:
  std::string path_;
  std::vector<std::string> subkeys_;
};
