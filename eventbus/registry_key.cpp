// Raw value reads and subkey enumeration over the registry stand-in.
#include "eventbus/registry_key.h"

#include <cstring>

#include "platform/registry.h"

// Both readers open the key at path_ afresh on each call, so SetPath takes effect at the next one,
// and close it before returning. A value is read by asking its size first and then its bytes;
// names are read by index until the enumeration reports anything but success.
std::string CRegistryKey::GetValue(const char* name) const {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::string bytes;
  DWORD size = 0;
  LONG status = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
  if (status == ERROR_SUCCESS) {
    bytes.resize(size);
    status = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(bytes.data()), &size);
    bytes.resize(status == ERROR_SUCCESS ? size : 0);
  }
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return {};
  // Stored bytes "ab", zero, "cd" give "ab"; without a zero the string's own terminator ends the
  // count.
  return bytes.substr(0, std::strlen(bytes.c_str()));
}

const std::vector<std::string>& CRegistryKey::GetSubkeyNames() {
  subkeys_.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path_.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return subkeys_;
  std::string name(256, '\0');
  for (DWORD index = 0;; ++index) {
    DWORD size = static_cast<DWORD>(name.size());
    LONG status = RegEnumKeyExA(key, index, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_MORE_DATA) {
      name.resize(name.size() * 4);
      // Wraps at index 0, and the loop's increment undoes it: the same subkey is retried with 1024
      // bytes instead of 256.
      --index;
      continue;
    }
    if (status != ERROR_SUCCESS) break;
    subkeys_.emplace_back(name.data(), size);
  }
  RegCloseKey(key);
  return subkeys_;
}
