// The policy level of the global policy file, raised once per start-up: level
// 1 takes the byte 160 off the forbidden-byte lists, level 2 writes the
// installer's e-mail address (from temp.ini, then deleted) into [Variables].
#include <filesystem>

#include "common/registry_helpers.h"
#include "platform/profile.h"
#include "sitemanager/manage_sites.h"

namespace sites {
namespace {

constexpr int32_t FILE_ACCESS_ERROR = 75;  // "Path/File access error"

// Writes one INI value; a write that did not happen stops the upgrade.
void write_value(const common::Registry& reg, const std::string& file, const char* section, const char* key,
                 const std::string& value) {
  bool written = false;
  reg.WriteIniValue(file, section, key, value, &written);
  if (!written) dispatch::raise(FILE_ACCESS_ERROR, file + " [" + section + "] " + key);
}

// A level's values and its mark go to web0.ini in one whole write, flushed
// once instead of once per value.
void commit_level(platform::ProfileWriteBatch& batch, const std::string& file) {
  if (!batch.commit()) dispatch::raise(FILE_ACCESS_ERROR, file);
}

}  // namespace

// Without a handler of its own: a failure ends it and reaches the caller.
void ManageSites::UpgradePolicyLevel() {
  const std::string& web0 = g_.gWeb0Ini;
  if (!std::filesystem::exists(web0)) return;
  common::Registry reg(&hostContext_);
  if (reg.ReadIniValue(web0, "Update", "Level").empty()) {
    platform::ProfileWriteBatch batch;
    for (const char* key : {"URL", "Query", "Header", "Post"}) {
      std::string value = reg.ReadIniValue(web0, "Shellcode", key);
      size_t at = value.find(",160,");
      if (at == std::string::npos) continue;
      value.erase(at + 1, 4);
      write_value(reg, web0, "Shellcode", key, value);
    }
    write_value(reg, web0, "Update", "Level", "1");
    commit_level(batch, web0);
  }
  std::string tempIni = g_.gRootPath + "/temp.ini";
  std::string email = reg.ReadIniValue(tempIni, "Variables", "EMAIL");
  std::error_code error;
  if (!std::filesystem::remove(tempIni, error))
    dispatch::raise(error ? FILE_ACCESS_ERROR : dispatch::err::FileNotFound, error ? tempIni : std::string());
  if (reg.ReadIniValue(web0, "Update", "Level") == "1") {
    platform::ProfileWriteBatch batch;
    write_value(reg, web0, "Variables", "DOMAIN", "");
    write_value(reg, web0, "Variables", "EMAIL", email);
    write_value(reg, web0, "Update", "Level", "2");
    commit_level(batch, web0);
  }
}

}  // namespace sites
