// Reading and writing one INI file through the importer's Registry procedures.
#include "importer/ini_file.h"

#include "policy/text_rules.h"

namespace importer {

// Wraps the Registry procedures for one path. Given no key, ReadIniValue returns the section's key
// names in one string, each ended by a NUL, which keys() splits, passing over empty names. find()
// searches that list, so it can tell an empty value from a missing key, which value() cannot.
std::vector<std::string> IniFile::keys(std::string_view section) const {
  std::string list = registry_.ReadIniValue(path_, section, std::nullopt);
  std::vector<std::string> names;
  size_t start = 0;
  for (size_t nul = list.find('\0'); nul != std::string::npos; nul = list.find('\0', start)) {
    if (nul > start) names.push_back(list.substr(start, nul - start));
    start = nul + 1;
  }
  return names;
}

std::optional<std::string> IniFile::find(std::string_view section, std::string_view key) const {
  for (const std::string& name : keys(section))
    if (policy::equal_ignoring_case(name, key)) return registry_.ReadIniValue(path_, section, name);
  return std::nullopt;
}

std::string IniFile::value(std::string_view section, std::string_view key) const {
  return registry_.ReadIniValue(path_, section, key);
}

// The flag starts false, so a write that reports nothing counts as failed.
bool IniFile::write(std::string_view section, std::string_view key, std::string_view value) const {
  bool written = false;
  registry_.WriteIniValue(path_, section, key, value, &written);
  return written;
}

}  // namespace importer
