// Service configuration as registry values under Services\<name>.
#include "platform/scm/service_config.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "platform/registry.h"
#include "platform/scm/scm.h"

namespace platform::scm {
namespace {

// Maps each service to a registry key and answers questions about the dependencies between
// services. The small readers and writers at the top handle one value each, and
// read_service_config and write_service_config combine them into a ServiceConfig.
// read_all_services collects the installed services into a vector, which the dependency functions
// take as their graph without touching the registry again. Names are compared throughout by their
// lower-case form from state_key. A key without ImagePath is treated as no service.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string key_path(std::string_view name) { return std::string(SERVICES_KEY) + "\\" + std::string(name); }

// A key handle that closes itself.
class Key {
 public:
  Key() = default;
  ~Key() {
    if (key_ != nullptr) RegCloseKey(key_);
  }
  // Not copyable, because two owners would close the same handle twice.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
  // For a registry call to fill in. Use it for one successful open per object, since a second
  // would overwrite the first handle without closing it.
  HKEY* out() { return &key_; }
  HKEY get() const { return key_; }

 private:
  HKEY key_ = nullptr;
};

bool read_value(HKEY key, const char* name, DWORD& type, std::string& data) {
  DWORD size = 0;
  // Called without a buffer to learn type and size; the second call fetches the bytes. An empty
  // value needs no second call and counts as present.
  if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
  data.assign(size, '\0');
  if (size == 0) return true;
  if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size) !=
      ERROR_SUCCESS)
    return false;
  data.resize(size);
  return true;
}

std::string read_text(HKEY key, const char* name) {
  DWORD type = 0;
  std::string data;
  // A missing value and one that is not text both read as "". The stored bytes include the closing
  // zero, so the text is cut at the first one.
  if (!read_value(key, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return {};
  size_t zero = data.find('\0');
  return zero == std::string::npos ? data : data.substr(0, zero);
}

std::optional<DWORD> read_number(HKEY key, const char* name) {
  DWORD type = 0;
  std::string data;
  // The size is checked because the copy below reads exactly four bytes, whatever the stored type
  // claims.
  if (!read_value(key, name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD))
    return std::nullopt;
  DWORD value = 0;
  std::memcpy(&value, data.data(), sizeof value);
  return value;
}

std::vector<std::string> read_list(HKEY key, const char* name) {
  DWORD type = 0;
  std::string data;
  std::vector<std::string> items;
  if (!read_value(key, name, type, data)) return items;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find('\0', start);
    if (end == std::string::npos) end = data.size();
    // The bytes A, 0, B, 0, 0 give "A" and "B"; the last zero only yields an empty piece, which is
    // skipped. A last name without its zero is still taken.
    if (end > start) items.push_back(data.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool write_text(HKEY key, const char* name, const std::string& text, DWORD type = REG_SZ) {
  return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool write_number(HKEY key, const char* name, DWORD value) {
  return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value) ==
         ERROR_SUCCESS;
}

bool write_list(HKEY key, const char* name, const std::vector<std::string>& items) {
  std::string data;
  // Each name gets its own zero and the list one more, so "A" and "B" take five bytes and an empty
  // list takes one.
  for (const std::string& item : items) data += item + '\0';
  data += '\0';
  return RegSetValueExA(key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool delete_tree(HKEY parent, const std::string& name) {
  {
    // The inner block closes this handle before the key itself is deleted below.
    Key key;
    if (RegOpenKeyExA(parent, name.c_str(), 0, KEY_ALL_ACCESS, key.out()) != ERROR_SUCCESS) return false;
    for (;;) {
      char child[512];
      DWORD size = sizeof child;
      // Index 0 is asked for each time, since deleting a child moves the next one to the front. A
      // child that cannot be deleted must end the loop, or it would be found again forever.
      if (RegEnumKeyExA(key.get(), 0, child, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
        break;
      if (!delete_tree(key.get(), child)) return false;
    }
  }
  return RegDeleteKeyA(parent, name.c_str()) == ERROR_SUCCESS;
}

const ServiceConfig* find(const std::vector<ServiceConfig>& all, std::string_view name) {
  for (const ServiceConfig& config : all) {
    // The result points into the given vector and is valid only while that vector is unchanged.
    if (same_service(config.name, name)) return &config;
  }
  return nullptr;
}

}  // namespace

bool is_valid_service_name(std::string_view name) {
  // The name becomes both a registry key and, in lower case, a file name, so separators and the
  // special folder names are excluded. The limit of 256 counts bytes, not characters.
  if (name.empty() || name.size() > 256 || name == "." || name == "..") return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    // The cast keeps bytes from 0x80 up, as in UTF-8 names, from turning negative and being taken
    // for control characters.
    return c == '/' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
}

std::string state_key(std::string_view name) {
  std::string key(name);
  // Only A to Z are folded; other bytes stay as they are, independent of the locale.
  std::transform(key.begin(), key.end(), key.begin(), lower);
  return key;
}

bool same_service(std::string_view a, std::string_view b) { return state_key(a) == state_key(b); }

DWORD read_service_config(std::string_view name, ServiceConfig& config) {
  if (!is_valid_service_name(name)) return ERROR_INVALID_NAME;
  Key key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path(name).c_str(), 0, KEY_READ, key.out()) != ERROR_SUCCESS)
    return ERROR_SERVICE_DOES_NOT_EXIST;
  DWORD type = 0;
  std::string unused;
  // Tests only that the value exists, so an empty ImagePath still counts as a service. Up to here
  // `config` is untouched, and a failed read leaves the caller's copy as it was.
  if (!read_value(key.get(), "ImagePath", type, unused)) return ERROR_SERVICE_DOES_NOT_EXIST;
  config = ServiceConfig{};
  config.name = std::string(name);
  config.displayName = read_text(key.get(), "DisplayName");
  config.imagePath = read_text(key.get(), "ImagePath");
  config.startType = read_number(key.get(), "Start").value_or(SERVICE_DEMAND_START);
  config.dependencies = read_list(key.get(), "DependOnService");
  config.objectName = read_text(key.get(), "ObjectName");
  config.loadOrderGroup = read_text(key.get(), "Group");
  // Anything but "launch", in whatever case, means waiting for the program's report, and so does a
  // missing value.
  config.readyOnLaunch = state_key(read_text(key.get(), "ReadyOn")) == "launch";
  config.markedForDeletion = read_number(key.get(), "DeleteFlag").value_or(0) != 0;
  return ERROR_SUCCESS;
}

bool write_service_config(const ServiceConfig& config) {
  Key key;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key_path(config.name).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, key.out(), nullptr) != ERROR_SUCCESS)
    return false;
  // Writing stops at the first value that fails. DeleteFlag is not among the values, so a deletion
  // mark survives a rewrite of the configuration.
  return write_number(key.get(), "Type", SERVICE_WIN32_OWN_PROCESS) &&
         write_text(key.get(), "DisplayName", config.displayName) &&
         write_text(key.get(), "ImagePath", config.imagePath, REG_EXPAND_SZ) &&
         write_number(key.get(), "Start", config.startType) &&
         write_number(key.get(), "ErrorControl", SERVICE_ERROR_NORMAL) &&
         write_list(key.get(), "DependOnService", config.dependencies) &&
         write_text(key.get(), "ObjectName", config.objectName) &&
         write_text(key.get(), "Group", config.loadOrderGroup) &&
         write_text(key.get(), "ReadyOn", config.readyOnLaunch ? "launch" : "report");
}

bool mark_service_for_deletion(std::string_view name) {
  Key key;
  return RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_path(name).c_str(), 0, KEY_ALL_ACCESS, key.out()) ==
             ERROR_SUCCESS &&
         write_number(key.get(), "DeleteFlag", 1);
}

bool remove_service_key(std::string_view name) {
  Key services;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERVICES_KEY, 0, KEY_ALL_ACCESS, services.out()) != ERROR_SUCCESS)
    return false;
  return delete_tree(services.get(), std::string(name));
}

std::vector<ServiceConfig> read_all_services() {
  std::vector<ServiceConfig> all;
  Key services;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, SERVICES_KEY, 0, KEY_READ, services.out()) != ERROR_SUCCESS)
    return all;
  for (DWORD index = 0;; ++index) {
    char name[512];
    DWORD size = sizeof name;
    if (RegEnumKeyExA(services.get(), index, name, &size, nullptr, nullptr, nullptr, nullptr) !=
        ERROR_SUCCESS)
      break;
    ServiceConfig config;
    // Keys that are no service, or whose names are not valid, are passed over without ending the
    // listing.
    if (read_service_config(name, config) == ERROR_SUCCESS) all.push_back(std::move(config));
  }
  return all;
}

std::optional<std::vector<std::string>> split_image_path(std::string_view imagePath) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (char c : imagePath) {
    if (c == '"') {
      quoted = !quoted;
      // A quote opens a word even when nothing follows, so "" becomes an empty argument. Quotes
      // may also stand inside a word: a"b c"d gives ab cd.
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      // Brings the string back to a known empty state after its contents were moved out.
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  // An unclosed quote makes the whole path invalid. So does an empty first word, since that is the
  // program to run.
  if (quoted) return std::nullopt;
  if (inWord) words.push_back(std::move(word));
  if (words.empty() || words.front().empty()) return std::nullopt;
  return words;
}

bool creates_cycle(const std::vector<ServiceConfig>& all, std::string_view name,
                   const std::vector<std::string>& dependencies) {
  std::vector<std::string> seen;
  std::function<bool(const std::vector<std::string>&)> reaches = [&](const std::vector<std::string>& names) {
    for (const std::string& next : names) {
      // Checked before any stored configuration is read, so the proposed dependencies of `name`
      // count and not its old ones. If B depends on C and C on A, giving A the dependency B walks
      // B, C, A and returns true. A service that names itself is a cycle too.
      if (same_service(next, name)) return true;
      std::string key = state_key(next);
      // Services already visited are skipped, which keeps the walk finite even if the stored data
      // holds a cycle elsewhere.
      if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
      seen.push_back(key);
      const ServiceConfig* config = find(all, next);
      // A dependency that is not installed adds no further names, so it cannot close a cycle.
      if (config != nullptr && reaches(config->dependencies)) return true;
    }
    return false;
  };
  return reaches(dependencies);
}

std::vector<ServiceConfig> direct_dependents_of(const std::vector<ServiceConfig>& all,
                                                std::string_view name) {
  std::vector<ServiceConfig> found;
  for (const ServiceConfig& config : all) {
    // any_of adds a service once even if it lists the same dependency twice.
    if (std::any_of(config.dependencies.begin(), config.dependencies.end(),
                    [&](const std::string& dependency) { return same_service(dependency, name); }))
      found.push_back(config);
  }
  return found;
}

std::vector<ServiceConfig> dependents_of(const std::vector<ServiceConfig>& all, std::string_view name) {
  std::vector<ServiceConfig> found;
  std::vector<std::string> pending{std::string(name)};
  while (!pending.empty()) {
    std::string next = pending.back();
    pending.pop_back();
    for (const ServiceConfig& dependent : direct_dependents_of(all, next)) {
      // The starting service and those already found are left out, so a cycle ends and shared
      // dependents appear once. If B and C depend on A, and D on both, the result is B, C, D: D is
      // found through C and skipped when B is looked at.
      bool known = same_service(dependent.name, name) ||
                   std::any_of(found.begin(), found.end(),
                               [&](const ServiceConfig& f) { return same_service(f.name, dependent.name); });
      if (known) continue;
      found.push_back(dependent);
      pending.push_back(dependent.name);
    }
  }
  return found;
}

}  // namespace platform::scm
