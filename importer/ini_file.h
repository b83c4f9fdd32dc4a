// One INI file as the importer reads and writes it: whole key lists and
// values through the importer's Registry procedures, and writes that tell
// whether they reached the file.
//
//   importer::IniFile web0(ctx.g, ctx.web0Ini);
//   for (const std::string& key : web0.keys("Methods")) use(web0.value("Methods", key));
//   if (!url.write("Methods", "3", "0,GET")) failed = true;
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/globals.h"
#include "common/registry_helpers.h"

namespace importer {

class IniFile {
 public:
  IniFile(common::Globals& g, std::string path) : registry_(g.gHost), path_(std::move(path)) {}

  const std::string& path() const { return path_; }
  // The section's keys in file order, read whole.
  std::vector<std::string> keys(std::string_view section) const;
  // The value when the key is there (letters of the key compared without case).
  std::optional<std::string> find(std::string_view section, std::string_view key) const;
  // The value, "" when missing.
  std::string value(std::string_view section, std::string_view key) const;
  // False (and a log line) when the value could not be written.
  bool write(std::string_view section, std::string_view key, std::string_view value) const;

 private:
  common::ImporterRegistry registry_;
  std::string path_;
};

}  // namespace importer
