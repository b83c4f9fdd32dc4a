// The one place where the management side reads and writes registry values
// and INI keys: the seven Registry procedures, in the flavours the site
// policy manager, the policy importer, the activity scanner and the
// file-monitor manager each hold.
//
//   common::Registry reg(&host);                          // site policy manager flavour
//   reg.WriteRegValue(key, "Path", REG_SZ, "/opt/vg");     // 7 bytes, no NUL
//   std::string v = reg.ReadIniValue(file, "Section", "Key");
//   std::string keys = reg.ReadIniValue(file, "Section", std::nullopt);  // "k1\0k2\0"
//   bool written;
//   reg.WriteIniValue(file, "Section", "Key", std::nullopt, &written);   // deletes the key
//
// Null text (std::nullopt) and empty text stay distinct. INI values and key
// lists are read whole. A failed INI write returns "" and logs
// "WriteIniValue:err:" with the file, section and key; `written` (optional)
// tells a caller the outcome, also for deletions, whose result is "" either way.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "common/host_context.h"
#include "platform/dispatch/variant.h"
#include "platform/registry.h"

namespace common {

using OptionalText = std::optional<std::string_view>;

// Which deliverable's copy of the module this is.
enum class RegistryFlavour { SiteManager, Importer, Scanner, FileMonitor };

struct RegistryOptions {
  // Errors inside WriteRegValue, CreateRegKey, SetRegKeyValue and ReadRegValue
  // reach the caller (raised) instead of being ignored.
  bool passRegistryErrors = false;
  // ReadIniValue's errors reach the caller too.
  bool passIniErrors = false;
  // ReadRegValue returns text cut before its first NUL.
  bool cutReadAtNul = false;

  static RegistryOptions of(RegistryFlavour flavour);
};

// The key access every procedure opens and creates keys with: the six
// key-specific rights, so reading also needs the right to set values.
constexpr REGSAM REGISTRY_HELPER_ACCESS = 0x3F;

class RegistryModule {
 public:
  explicit RegistryModule(HostContext* host, RegistryOptions options = {}) : host_(host), options_(options) {}

  // Type 1: the text's UTF-8 bytes without a NUL; type 4: a 32-bit integer;
  // any other type writes nothing and returns 0. Returns the registry status.
  LONG WriteRegValue(HKEY key, std::string_view valueName, DWORD type, const dispatch::Variant& value) const;
  // The stored value exactly (a stored NUL is kept); on a failed size query the
  // value is untouched and the status returned; -1 for an unsupported type.
  LONG ReadRegValueEx(HKEY key, std::string_view valueName, dispatch::Variant& value) const;
  // Creates the key and the missing keys above it; returns the status.
  LONG CreateRegKey(HKEY root, std::string_view subKey) const;
  // Writes into an existing key only (creates nothing); returns the status.
  LONG SetRegKeyValue(HKEY root, std::string_view subKey, std::string_view valueName,
                      const dispatch::Variant& value, DWORD type) const;
  // The value as read, or Empty when the key or value is missing or of another type.
  dispatch::Variant ReadRegValue(HKEY root, std::string_view subKey, std::string_view valueName) const;
  // The whole value ("" when missing); a null key lists the section's keys and a
  // null section the file's sections, each name followed by Chr(0).
  std::string ReadIniValue(std::string_view file, OptionalText section, OptionalText key) const;
  // The value on success, "" on failure; a null value deletes the key, a null
  // key the section.
  std::string WriteIniValue(std::string_view file, OptionalText section, OptionalText key, OptionalText value,
                            bool* written = nullptr) const;

 protected:
  HostContext* host_;
  RegistryOptions options_;
};

// The procedures each deliverable holds: the site policy manager all seven,
// the importer the four read/INI ones, the file monitor all but WriteIniValue.
template <RegistryFlavour F>
class RegistryOf : private RegistryModule {
 public:
  explicit RegistryOf(HostContext* host) : RegistryModule(host, RegistryOptions::of(F)) {}

  LONG WriteRegValue(HKEY key, std::string_view name, DWORD type, const dispatch::Variant& value) const
      requires(F != RegistryFlavour::Importer) {
    return RegistryModule::WriteRegValue(key, name, type, value);
  }
  LONG CreateRegKey(HKEY root, std::string_view subKey) const requires(F != RegistryFlavour::Importer) {
    return RegistryModule::CreateRegKey(root, subKey);
  }
  LONG SetRegKeyValue(HKEY root, std::string_view subKey, std::string_view name,
                      const dispatch::Variant& value, DWORD type) const
      requires(F != RegistryFlavour::Importer) {
    return RegistryModule::SetRegKeyValue(root, subKey, name, value, type);
  }
  std::string WriteIniValue(std::string_view file, OptionalText section, OptionalText key, OptionalText value,
                            bool* written = nullptr) const requires(F != RegistryFlavour::FileMonitor) {
    return RegistryModule::WriteIniValue(file, section, key, value, written);
  }
  using RegistryModule::ReadIniValue;
  using RegistryModule::ReadRegValue;
  using RegistryModule::ReadRegValueEx;
};

using Registry = RegistryOf<RegistryFlavour::SiteManager>;
using ImporterRegistry = RegistryOf<RegistryFlavour::Importer>;
using ScannerRegistry = RegistryOf<RegistryFlavour::Scanner>;
using FileMonitorRegistry = RegistryOf<RegistryFlavour::FileMonitor>;

}  // namespace common
