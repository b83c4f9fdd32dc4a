// The Registry procedures over the registry and profile stand-ins.
#include "common/registry_helpers.h"

#include <vector>

#include "platform/dispatch/conversions.h"
#include "platform/profile.h"

namespace common {
namespace {

// Reads and writes registry values and ini entries for callers that want errors treated
// differently. A flavour is turned into option flags, and step uses them to raise or drop an error
// from a value conversion or an ini read. Registry functions otherwise report through status
// codes: SetRegKeyValue and ReadRegValue open a key, pass it to WriteRegValue or ReadRegValueEx,
// and KeyHandle closes it on leaving.
std::string text_of(OptionalText text) { return text ? std::string(*text) : std::string(); }

// The pointer belongs to the optional and lasts as long as its text does. Absent text becomes
// null, which the profile call treats differently from an empty string.
const char* c_text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

std::optional<std::string> owned(OptionalText text) {
  return text ? std::optional<std::string>(std::string(*text)) : std::nullopt;
}

// Ends each name with a null character: "a" and "bc" give five characters. No extra null closes
// the list, and no names give an empty string.
std::string name_list(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) {
    list += name;
    list.push_back('\0');
  }
  return list;
}

// Runs `step`; its error is raised when the flavour passes errors on, else
// dropped so that the next step runs.
template <class Step>
void step(bool passErrors, Step&& body) {
  // When an error is dropped, variables that the body was to set keep their earlier values, so
  // callers initialise them first.
  dispatch::DispatchError error = dispatch::attempt(body);
  if (error.failed() && passErrors) dispatch::raise(std::move(error));
}

// Closes the key on every way out, including when WriteRegValue raises a conversion error. A copy
// would close the same key twice, so keep it a local.
struct KeyHandle {
  HKEY key = nullptr;
  ~KeyHandle() {
    if (key != nullptr) RegCloseKey(key);
  }
};

}  // namespace

RegistryOptions RegistryOptions::of(RegistryFlavour flavour) {
  switch (flavour) {
    case RegistryFlavour::SiteManager:
    case RegistryFlavour::Importer:
      return {};
    case RegistryFlavour::Scanner:
      // The flags are given by position, so reordering the fields of RegistryOptions would
      // silently change what these flavours do.
      return {true, false, true};
    case RegistryFlavour::FileMonitor:
      return {true, true, false};
  }
  return {};
}

LONG RegistryModule::WriteRegValue(HKEY key, std::string_view valueName, DWORD type,
                                   const dispatch::Variant& value) const {
  std::string name(valueName);
  if (type == REG_SZ) {
    std::string text;
    // If the conversion fails and its error is dropped, the empty text is what gets written; for a
    // number below it is 0.
    step(options_.passRegistryErrors, [&] { text = dispatch::CStr(value); });
    return RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                          static_cast<DWORD>(text.size()));
  }
  if (type == REG_DWORD) {
    int32_t number = 0;
    step(options_.passRegistryErrors, [&] { number = dispatch::CLng(value); });
    return RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                          sizeof number);
  }
  return 0;
}

LONG RegistryModule::ReadRegValueEx(HKEY key, std::string_view valueName, dispatch::Variant& value) const {
  std::string name(valueName);
  DWORD type = 0;
  DWORD size = 0;
  // The first query passes no buffer and fetches just the type and size, which decide how the
  // value is read. If it fails, the caller's value is left alone.
  LONG status = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (status != ERROR_SUCCESS) return status;
  if (type == REG_SZ || type == REG_EXPAND_SZ) {
    std::string buffer(size, '\0');
    BYTE probe = 0;  // a zero-length value still needs a buffer to read into
    BYTE* data = size != 0 ? reinterpret_cast<BYTE*>(buffer.data()) : &probe;
    status = RegQueryValueExA(key, name.c_str(), nullptr, &type, data, &size);
    if (status == ERROR_SUCCESS) {
      // The second query may report fewer bytes than the first, so the text is cut to what was
      // actually read.
      buffer.resize(std::min<size_t>(size, buffer.size()));
      value = std::move(buffer);
    } else {
      value = dispatch::Variant();
    }
    return status;
  }
  if (type == REG_DWORD) {
    int32_t number = 0;
    // The size now states the room in number, so a longer stored value makes the query fail
    // instead of running past it.
    size = sizeof number;
    status = RegQueryValueExA(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&number), &size);
    if (status == ERROR_SUCCESS) value = number;
    return status;
  }
  // Other value types are not read: the caller gets -1 and its value stays unchanged.
  return -1;
}

LONG RegistryModule::CreateRegKey(HKEY root, std::string_view subKey) const {
  std::string path(subKey);
  KeyHandle handle;
  DWORD disposition = 0;
  // An existing key is opened and also counts as success. The disposition is not passed on, so
  // callers cannot tell the two cases apart.
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, REGISTRY_HELPER_ACCESS,
                         nullptr, &handle.key, &disposition);
}

LONG RegistryModule::SetRegKeyValue(HKEY root, std::string_view subKey, std::string_view valueName,
                                    const dispatch::Variant& value, DWORD type) const {
  std::string path(subKey);
  KeyHandle handle;
  // Opens without creating, so the key must exist already; otherwise the open status is returned
  // and nothing is written.
  LONG status = RegOpenKeyExA(root, path.c_str(), 0, REGISTRY_HELPER_ACCESS, &handle.key);
  if (status != ERROR_SUCCESS) return status;
  return WriteRegValue(handle.key, valueName, type, value);
}

dispatch::Variant RegistryModule::ReadRegValue(HKEY root, std::string_view subKey,
                                               std::string_view valueName) const {
  std::string path(subKey);
  dispatch::Variant value;
  KeyHandle handle;
  if (RegOpenKeyExA(root, path.c_str(), 0, REGISTRY_HELPER_ACCESS, &handle.key) != ERROR_SUCCESS)
    return value;
  // The status is ignored: a missing key, a missing value and an unsupported type all come back as
  // an empty Variant.
  ReadRegValueEx(handle.key, valueName, value);
  if (options_.cutReadAtNul && value.is_text()) {
    size_t nul = value.text().find('\0');
    // Text holding "ab", a null and "cd" becomes "ab".
    if (nul != std::string::npos) value = value.text().substr(0, nul);
  }
  return value;
}

std::string RegistryModule::ReadIniValue(std::string_view file, OptionalText section,
                                         OptionalText key) const {
  std::string result;
  step(options_.passIniErrors, [&] {
    std::string path(file);
    // An absent section asks for the section names, an absent key for that section's key names.
    // Empty text is not absent and is looked up as a name.
    if (!section) {
      result = name_list(platform::profile_sections(path));
    } else if (!key) {
      result = name_list(platform::profile_keys(path, *section));
    } else {
      result = platform::profile_read(path, *section, *key, "");
    }
  });
  return result;
}

std::string RegistryModule::WriteIniValue(std::string_view file, OptionalText section, OptionalText key,
                                          OptionalText value, bool* written) const {
  std::string path(file);
  std::optional<std::string> sectionText = owned(section);
  std::optional<std::string> keyText = owned(key);
  std::optional<std::string> valueText = owned(value);
  // Absent arguments go in as null, which for this call means deletion: a null key removes the
  // whole section, a null value removes the key.
  bool ok = WritePrivateProfileStringA(c_text(sectionText), c_text(keyText), c_text(valueText),
                                       path.c_str()) != FALSE;
  if (written != nullptr) *written = ok;
  if (!ok) {
    // A lost policy write must not look like success to anyone reading the log.
    if (host_ != nullptr) {
      host_->log("WriteIniValue:err:" + path + ":[" + text_of(section) + "]:" + text_of(key));
    }
    return "";
  }
  // Deleting an entry or writing empty text also returns "", as a failure does, so callers who
  // must tell them apart need written.
  return text_of(value);
}

}  // namespace common
