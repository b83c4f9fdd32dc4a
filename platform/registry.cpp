// The HKLM registry stand-in: one folder per key under <root>/registry/HKLM,
// its values in one file that is replaced whole, read-modify-write under a
// lock shared by every process.
#include "platform/registry.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include "platform/atomic_file.h"
#include "platform/hex.h"
#include "platform/sysroot.h"

// Serves the Win32 registry calls from a folder tree. A handle holds no open file, only the folder
// names leading to its key and the access it was opened with, so the calls rebuild the path from
// it and find out anew whether the key is still there. Names pass through encode on the way to
// disk and decode on the way back, and are compared without regard to case. Changes run under one
// lock shared by all keys; look-ups take no lock and rely on the values file being replaced whole.
// Handles come from RegOpenKeyExA or RegCreateKeyExA and end in RegCloseKey.
struct HKEY__ {
  std::vector<std::string> segments;  // folder names below HKLM, as on disk
  // Fixed when the handle is opened; later calls test their own bit against it, such as
  // KEY_SET_VALUE for a write.
  REGSAM access;
};

namespace {

namespace fs = std::filesystem;

// encode turns '#' into "%23", so a subkey of this very name gets another folder name and cannot
// collide with the file.
constexpr const char* VALUES_FILE = "#values";
constexpr const char* VALUES_MAGIC = "VGREG1\n";

// One record of the values file. The data is kept as raw bytes whatever the type, so strings hold
// their closing zero only if the caller stored it.
struct Value {
  std::string name;
  DWORD type;
  std::string data;
};

// A key or value that could not be written: the status that says what the
// system said (a full disk, a read-only file system), else access denied.
LONG write_failure(int error) {
  // A used-up quota counts as a full disk, as both mean there was no room for the write.
  if (error == ENOSPC || error == EDQUOT) return ERROR_DISK_FULL;
  if (error == EROFS) return ERROR_WRITE_PROTECT;
  return ERROR_ACCESS_DENIED;
}

// Folds ASCII letters only and ignores the locale, so every process matches names alike; bytes
// above 127 must be equal to match.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Key names may hold any byte but '\'; folder names may not hold '/', and
// "#" marks the values file, so those and a leading '.' are escaped.
std::string encode(std::string_view name) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    // '%' is escaped too, otherwise a key really named "%2F" would decode to "/". The dot matters
    // only in first place: ".." becomes "%2E.", an ordinary folder name and not the parent folder.
    if (c == '%' || c == '/' || c == '#' || c == 0 || (i == 0 && c == '.')) {
      out += '%';
      // High half first, then low: '/' is 0x2F, giving digits[2] and digits[15], so "a/b" becomes
      // "a%2Fb".
      out += digits[c >> 4];
      out += digits[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// Reverses encode. A '%' without two hex digits after it is kept as it stands, so a folder made by
// other means still gets a name.
std::string decode(std::string_view name) {
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '%' && i + 2 < name.size() && platform::hex_digit(name[i + 1]) >= 0 &&
        platform::hex_digit(name[i + 2]) >= 0) {
      out += static_cast<char>(platform::hex_digit(name[i + 1]) * 16 + platform::hex_digit(name[i + 2]));
      i += 2;
    } else {
      out += name[i];
    }
  }
  return out;
}

fs::path hklm_folder() { return platform::system_root() / "registry" / "HKLM"; }
fs::path lock_file() { return platform::system_root() / "registry" / ".lock"; }

// Takes segments already in their on-disk form; names from a caller must go through find_subkey or
// encode first.
fs::path folder_of(const std::vector<std::string>& segments) {
  fs::path path = hklm_folder();
  for (const std::string& segment : segments) path /= segment;
  return path;
}

bool is_hklm(HKEY key) { return key == HKEY_LOCAL_MACHINE; }

// The key a handle designates; nullopt for an invalid handle.
std::optional<HKEY__> base_of(HKEY key) {
  if (is_hklm(key)) return HKEY__{{}, KEY_ALL_ACCESS};
  if (key == nullptr) return std::nullopt;
  return *key;
}

// Empty parts are dropped, so "\A\\B\" gives "A" and "B". A null or empty path gives no parts,
// which makes open and create act on the base key itself.
std::vector<std::string> split_path(const char* subKey) {
  std::vector<std::string> parts;
  if (subKey == nullptr) return parts;
  std::string_view rest(subKey);
  while (!rest.empty()) {
    size_t slash = rest.find('\\');
    std::string_view part = rest.substr(0, slash);
    if (!part.empty()) parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return parts;
}

// The folder name of the subkey `name` of `folder`, matched without regard to case.
std::optional<std::string> find_subkey(const fs::path& folder, const std::string& name) {
  std::string exact = encode(name);
  std::error_code ec;
  // The exact spelling saves a scan of the folder and wins should two folders differ only in case.
  if (fs::is_directory(folder / exact, ec)) return exact;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string entry = it->path().filename().string();
    // Returns the spelling on disk, since the path built from it must exist: asking for "software"
    // may yield "Software".
    if (it->is_directory(ec) && same_name(decode(entry), name)) return entry;
  }
  return std::nullopt;
}

std::vector<std::string> subkeys(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_directory(ec)) names.push_back(decode(it->path().filename().string()));
  }
  // Directory order is unspecified, so the names are sorted to give RegEnumKeyExA the same index
  // for the same key from call to call while the set of keys is unchanged.
  std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return lower(x) < lower(y); });
  });
  return names;
}

// Lets a handle notice that its key was deleted after opening. Callers report that as
// ERROR_KEY_DELETED, but treat a missing HKLM folder as a registry with nothing in it yet.
bool key_exists(const std::vector<std::string>& segments) {
  std::error_code ec;
  return fs::is_directory(folder_of(segments), ec);
}

// Reads the values of a key; false when the file is damaged.
bool read_values(const fs::path& folder, std::vector<Value>& values) {
  // On a false return the records before the damage may be left in here, so callers must not use
  // them.
  values.clear();
  std::string contents;
  if (!platform::read_whole_file(folder / VALUES_FILE, contents)) return true;  // no values yet
  size_t magic = std::strlen(VALUES_MAGIC);
  if (contents.compare(0, magic, VALUES_MAGIC) != 0) return false;
  size_t pos = magic;
  while (pos < contents.size()) {
    size_t end = contents.find('\n', pos);
    if (end == std::string::npos) return false;
    unsigned long type = 0, nameLength = 0, dataLength = 0;
    std::string header = contents.substr(pos, end - pos);
    // The header gives type, name length and data length: type 1, name "A" and data "xy" are
    // stored as "1 1 2", a newline, "Axy" and a newline. Counted lengths let names and data hold
    // newlines and zeros.
    if (std::sscanf(header.c_str(), "%lu %lu %lu", &type, &nameLength, &dataLength) != 3) return false;
    pos = end + 1;
    // Compares by subtraction because adding two huge lengths from a damaged header could wrap
    // round and pass. The second subtraction is reached only once nameLength is known to fit.
    if (nameLength > contents.size() - pos || dataLength > contents.size() - pos - nameLength) return false;
    values.push_back(Value{contents.substr(pos, nameLength), static_cast<DWORD>(type),
                           contents.substr(pos + nameLength, dataLength)});
    pos += nameLength + dataLength;
    // The closing newline checks that the lengths led to the true end of the record.
    if (pos >= contents.size() || contents[pos] != '\n') return false;
    ++pos;
  }
  return true;
}

// Must mirror read_values byte for byte. Callers hold the lock from their read to this write, or a
// change made between the two would be lost.
bool write_values(const fs::path& folder, const std::vector<Value>& values) {
  std::string contents = VALUES_MAGIC;
  for (const Value& value : values) {
    contents += std::to_string(value.type) + " " + std::to_string(value.name.size()) + " " +
                std::to_string(value.data.size()) + "\n";
    contents += value.name;
    contents += value.data;
    contents += '\n';
  }
  return platform::write_file_atomically(folder / VALUES_FILE, contents);
}

// A null name and "" both mean the key's unnamed value. The pointer reaches into `values` and is
// good only until that vector changes.
Value* find_value(std::vector<Value>& values, const char* name) {
  std::string_view wanted = name != nullptr ? name : "";
  for (Value& value : values) {
    if (same_name(value.name, wanted)) return &value;
  }
  return nullptr;
}

// Copies `bytes` to a caller's buffer with the Win32 size rules.
LONG copy_data(const std::string& bytes, BYTE* data, DWORD* size) {
  if (data != nullptr && size == nullptr) return ERROR_INVALID_PARAMETER;
  if (size == nullptr) return ERROR_SUCCESS;
  // Saved before *size is overwritten with the full length. With room for 4 bytes and 6 stored,
  // the caller gets ERROR_MORE_DATA, *size is 6 and the buffer is untouched.
  DWORD capacity = *size;
  *size = static_cast<DWORD>(bytes.size());
  // With no buffer this is a size query, the first half of the usual query-then-read pair.
  if (data == nullptr) return ERROR_SUCCESS;
  if (capacity < bytes.size()) return ERROR_MORE_DATA;
  if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
  return ERROR_SUCCESS;
}

// Copies a name with its zero; `nameSize` in characters as described in the header.
LONG copy_name(const std::string& text, char* name, DWORD* nameSize) {
  if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
  // The size counts the closing zero on the way in but not on the way out: "Run" needs 4 and
  // returns 3. When the room is too small *nameSize stays as it was, unlike in copy_data.
  if (*nameSize < text.size() + 1) {
    return ERROR_MORE_DATA;
  }
  std::memcpy(name, text.c_str(), text.size() + 1);
  *nameSize = static_cast<DWORD>(text.size());
  return ERROR_SUCCESS;
}

// Gives null when the handle cannot be allocated, which callers turn into ERROR_NOT_ENOUGH_MEMORY.
// RegCloseKey frees it.
HKEY new_handle(std::vector<std::string> segments, REGSAM access) {
  return new (std::nothrow) HKEY__{std::move(segments), access};
}

}  // namespace

LONG RegOpenKeyExA(HKEY key, const char* subKey, DWORD, REGSAM desired, PHKEY result) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::vector<std::string> segments = base->segments;
  if (!key_exists(segments)) return segments.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  // Goes down one level at a time, as each part may be spelled differently on disk.
  for (const std::string& part : split_path(subKey)) {
    auto found = find_subkey(folder_of(segments), part);
    if (!found) return ERROR_FILE_NOT_FOUND;
    segments.push_back(*found);
  }
  *result = new_handle(std::move(segments), desired);
  return *result != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LONG RegCreateKeyExA(HKEY key, const char* subKey, DWORD, char*, DWORD, REGSAM desired, const void*,
                     PHKEY result, DWORD* disposition) {
  if (result == nullptr) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  // Held across look-up and creation, so two processes cannot create the same key in two
  // spellings.
  platform::FileLock lock(lock_file());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  std::vector<std::string> segments = base->segments;
  std::error_code ec;
  // Only the root is made on demand; a missing folder under any other handle means the key was
  // deleted.
  if (segments.empty()) fs::create_directories(hklm_folder(), ec);
  if (!key_exists(segments)) return ERROR_KEY_DELETED;
  bool created = false;
  for (const std::string& part : split_path(subKey)) {
    auto found = find_subkey(folder_of(segments), part);
    if (!found) {
      // The right to create is asked of the base handle, and only once a part is missing, so
      // opening an existing path needs no such right.
      if ((base->access & KEY_CREATE_SUB_KEY) == 0 && !created) return ERROR_ACCESS_DENIED;
      std::string folder = encode(part);
      // A false result without an error means the folder already exists, so only `ec` decides.
      // Keys made for earlier parts stay when a later one fails.
      if (!fs::create_directory(folder_of(segments) / folder, ec) && ec) return write_failure(ec.value());
      found = folder;
      created = true;
    }
    segments.push_back(*found);
  }
  // One new part is enough: for "A\B" with only "A" present the answer is REG_CREATED_NEW_KEY.
  if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = new_handle(std::move(segments), desired);
  return *result != nullptr ? ERROR_SUCCESS : ERROR_NOT_ENOUGH_MEMORY;
}

LONG RegQueryValueExA(HKEY key, const char* valueName, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if ((base->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (!key_exists(base->segments)) return base->segments.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  std::vector<Value> values;
  if (!read_values(folder_of(base->segments), values)) return ERROR_FILE_NOT_FOUND;
  Value* value = find_value(values, valueName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // Set before the copy, so the caller learns the type even from a size query or when the buffer
  // is too small.
  if (type != nullptr) *type = value->type;
  return copy_data(value->data, data, size);
}

LONG RegSetValueExA(HKEY key, const char* valueName, DWORD, DWORD type, const BYTE* data, DWORD size) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if ((base->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (data == nullptr && size != 0) return ERROR_INVALID_PARAMETER;
  platform::FileLock lock(lock_file());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  if (base->segments.empty()) {
    std::error_code ec;
    fs::create_directories(hklm_folder(), ec);
  }
  if (!key_exists(base->segments)) return ERROR_KEY_DELETED;
  fs::path folder = folder_of(base->segments);
  std::vector<Value> values;
  // A damaged file refuses the change, since writing back the records read so far would drop the
  // rest for good.
  if (!read_values(folder, values)) return ERROR_ACCESS_DENIED;
  std::string bytes(reinterpret_cast<const char*>(data), data != nullptr ? size : 0);
  // A replaced value keeps its place and its first spelling, so its RegEnumValueA index does not
  // move; a new one goes last.
  if (Value* value = find_value(values, valueName)) {
    value->type = type;
    value->data = std::move(bytes);
  } else {
    values.push_back(Value{valueName != nullptr ? valueName : "", type, std::move(bytes)});
  }
  return write_values(folder, values) ? ERROR_SUCCESS : write_failure(errno);
}

LONG RegDeleteValueA(HKEY key, const char* valueName) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if ((base->access & KEY_SET_VALUE) == 0) return ERROR_ACCESS_DENIED;
  platform::FileLock lock(lock_file());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  if (!key_exists(base->segments)) return base->segments.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
  fs::path folder = folder_of(base->segments);
  std::vector<Value> values;
  if (!read_values(folder, values)) return ERROR_ACCESS_DENIED;
  Value* value = find_value(values, valueName);
  if (value == nullptr) return ERROR_FILE_NOT_FOUND;
  // Later values move down by one, so a caller deleting while it enumerates finds the next value
  // at the same index.
  values.erase(values.begin() + (value - values.data()));
  return write_values(folder, values) ? ERROR_SUCCESS : write_failure(errno);
}

LONG RegDeleteKeyA(HKEY key, const char* subKey) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  std::vector<std::string> parts = split_path(subKey);
  if (parts.empty()) return ERROR_ACCESS_DENIED;  // a key cannot delete itself this way
  platform::FileLock lock(lock_file());
  if (!lock.held()) return ERROR_ACCESS_DENIED;
  std::vector<std::string> segments = base->segments;
  for (const std::string& part : parts) {
    auto found = find_subkey(folder_of(segments), part);
    if (!found) return ERROR_FILE_NOT_FOUND;
    segments.push_back(*found);
  }
  fs::path folder = folder_of(segments);
  // As in Win32, a key with subkeys is not deleted; callers must remove the lowest keys first.
  if (!subkeys(folder).empty()) return ERROR_ACCESS_DENIED;
  std::error_code ec;
  // The folder may still hold the values file, so a plain remove would fail on it.
  fs::remove_all(folder, ec);
  return ec ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

LONG RegEnumKeyExA(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*, void*) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if ((base->access & KEY_ENUMERATE_SUB_KEYS) == 0) return ERROR_ACCESS_DENIED;
  if (!key_exists(base->segments)) return base->segments.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  std::vector<std::string> names = subkeys(folder_of(base->segments));
  if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
  return copy_name(names[index], name, nameSize);
}

LONG RegEnumValueA(HKEY key, DWORD index, char* valueName, DWORD* valueNameSize, DWORD*, DWORD* type,
                   BYTE* data, DWORD* size) {
  auto base = base_of(key);
  if (!base) return ERROR_INVALID_HANDLE;
  if ((base->access & KEY_QUERY_VALUE) == 0) return ERROR_ACCESS_DENIED;
  if (!key_exists(base->segments)) return base->segments.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
  std::vector<Value> values;
  if (!read_values(folder_of(base->segments), values)) return ERROR_NO_MORE_ITEMS;
  if (index >= values.size()) return ERROR_NO_MORE_ITEMS;
  const Value& value = values[index];
  // The name goes first, and if it does not fit, neither type nor data is touched.
  LONG status = copy_name(value.name, valueName, valueNameSize);
  if (status != ERROR_SUCCESS) return status;
  if (type != nullptr) *type = value.type;
  return copy_data(value.data, data, size);
}

LONG RegCloseKey(HKEY key) {
  // The predefined root was never allocated and must not reach delete.
  if (is_hklm(key)) return ERROR_SUCCESS;
  if (key == nullptr) return ERROR_INVALID_HANDLE;
  delete key;
  return ERROR_SUCCESS;
}

namespace platform {

bool read_registry_string(const char* key, const char* value, std::string& out) {
  HKEY handle = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  bool ok = false;
  // The value may be rewritten between the size query and the read; retry.
  for (int attempt = 0; attempt < 8 && !ok; ++attempt) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(handle, value, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    if (type != REG_SZ && type != REG_EXPAND_SZ) break;
    std::string bytes(size, '\0');
    LONG status =
        RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size);
    // The value grew after the size query; the next round asks for its size again.
    if (status == ERROR_MORE_DATA) continue;
    if (status != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) break;
    // The value may also have shrunk, so the spare bytes are cut before the text is taken up to
    // its first zero: "abc" stored with its zero has size 4 and yields 3 characters.
    bytes.resize(size);
    size_t zero = bytes.find('\0');
    out = zero == std::string::npos ? bytes : bytes.substr(0, zero);
    ok = true;
  }
  RegCloseKey(handle);
  return ok;
}

bool write_registry_string(const char* key, const char* value, const std::string& text) {
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                      &handle, nullptr) != ERROR_SUCCESS) {
    return false;
  }
  // The extra byte stores the closing zero, which REG_SZ data is expected to carry.
  LONG status = RegSetValueExA(handle, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                               static_cast<DWORD>(text.size() + 1));
  RegCloseKey(handle);
  return status == ERROR_SUCCESS;
}

}  // namespace platform
