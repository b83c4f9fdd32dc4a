// Loading, writing and creating qmv.ini.
#include "filemonitor/policy_file.h"

#include <filesystem>
#include <vector>

#include "common/registry_helpers.h"
#include "filemonitor/local_paths.h"
#include "platform/atomic_file.h"
#include "platform/dispatch/conversions.h"
#include "platform/profile.h"
#include "platform/registry.h"

namespace fmon {
namespace {

// Moves the policy between qmv.ini and the two entry lists. LoadPolicy creates a default file when
// there is none, then reads an enabled and a disabled section into each list; WritePolicy turns
// both lists back into the whole text and replaces the file. The policyLoaded flag joins the two:
// it is cleared when a load starts and set when it has finished, and WritePolicy does nothing
// without it. An entry's enabled state is stored only as the section it stands in, not in its
// digits.
constexpr int32_t FILE_ACCESS_ERROR = 75;

// Turns a failed write into a raised error, so callers need no result check.
void write_whole(const std::string& path, const std::string& text) {
  if (!platform::write_file_atomically(path, text))
    dispatch::raise(dispatch::DispatchError{FILE_ACCESS_ERROR, "Path/File access error: " + path});
}

struct SectionLoad {
  const char* section;
  bool enabled;
  const char* logText;
};

// Appends one section to the list and returns the running number for the next. With three enabled
// folders the keys are "0" to "2" and 3 is returned; two disabled ones then take "3" and "4", and
// the result is 5. Passing the first result as the second start keeps the keys distinct.
template <class Coll, class Fill>
int16_t load_section(FmonState& s, Coll& list, int16_t start, const SectionLoad& load, Fill fill) {
  int16_t n = start;
  // The key list is read whole, however long it is.
  for (const std::string& key : platform::profile_keys(s.PolicyPath, load.section)) {
    std::string value = platform::profile_read(s.PolicyPath, load.section, key, "");
    auto entry = list.Add(std::to_string(n));
    entry->path = key;
    fill(*entry, value);
    entry->ItemEnabled = load.enabled;
    n = static_cast<int16_t>(n + 1);
  }
  s.log(std::string(load.logText) + std::to_string(n));
  return n;
}

// Digit positions are shared by folders and files: "10010" means Recursive and Modify.
void fill_folder(CEventData& e, const std::string& v) {
  e.CheckRecursive = FlagAt(v, 1);
  e.CheckAdd = FlagAt(v, 2);
  e.CheckRemove = FlagAt(v, 3);
  e.CheckModify = FlagAt(v, 4);
  e.CheckRename = FlagAt(v, 5);
}
void fill_file(CFileData& e, const std::string& v) {
  e.CheckRemove = FlagAt(v, 3);
  e.CheckModify = FlagAt(v, 4);
  e.CheckRename = FlagAt(v, 5);
}

std::string folder_line(const CEventData& e) {
  return e.path + "=" + FlagDigit(e.CheckRecursive) + FlagDigit(e.CheckAdd) + FlagDigit(e.CheckRemove) +
         FlagDigit(e.CheckModify) + FlagDigit(e.CheckRename) + "\r\n";
}
// Writes zeros for Recursive and Add, which files lack, so the other flags keep positions 3 to 5,
// where fill_file reads them.
std::string file_line(const CFileData& e) {
  return e.path + "=00" + FlagDigit(e.CheckRemove) + FlagDigit(e.CheckModify) + FlagDigit(e.CheckRename) +
         "\r\n";
}

// Writes the header even when no entry matches. Entries are picked by their enabled state, so
// toggling one moves its line to the other section at the next write; within a section the list
// order, counted from 1, is kept.
template <class Coll, class Line>
void write_section(std::string& out, const char* header, const Coll& list, bool enabled, Line line) {
  out += header;
  out += "\r\n";
  for (int32_t i = 1; i <= list.Count(); ++i) {
    if (list.at(i).ItemEnabled == enabled) out += line(list.at(i));
  }
}

std::string registry_text_cut(const dispatch::Variant& value) {
  std::string text = value.is_text() ? value.text() : "";
  // A stored terminating NUL (and anything after it) is no part of the path.
  return text.substr(0, text.find('\0'));
}

}  // namespace

std::string FlagDigit(bool value) { return value ? "1" : "0"; }

// Positions count from 1. A value that is too short reads as off: "011" gives true for 3 and false
// for 5.
bool FlagAt(const std::string& value, size_t position) {
  return position >= 1 && position <= value.size() && value[position - 1] == '1';
}

bool PolicyFileExists(const FmonState& s) {
  // With the error code the query does not throw; a failed lookup counts as no file, as does a
  // folder of that name.
  std::error_code ec;
  return std::filesystem::is_regular_file(s.PolicyPath, ec);
}

void LoadPolicy(FmonState& s) {
  s.log("Using policy file - " + s.PolicyPath);
  // Cleared first, so that a load which raises part way leaves the lists barred from being
  // written.
  s.policyLoaded = false;
  if (!PolicyFileExists(s)) {
    s.log("Policy not found - creating default.");
    CreateDefaultPolicy(s);
  }
  // A file that cannot be read would load as empty lists, and the next write would empty it.
  std::string whole;
  // The text itself is not used; the read only proves the file readable before the old lists are
  // dropped. The sections are read separately below.
  if (!platform::read_whole_file(s.PolicyPath, whole))
    dispatch::raise(dispatch::DispatchError{FILE_ACCESS_ERROR, "Path/File access error: " + s.PolicyPath});
  s.Dirs = std::make_unique<CEventDataColl>();
  s.DirCount = load_section(s, *s.Dirs, 0, {"Dirs", true, "Directory count enabled - "}, fill_folder);
  s.DirCount = load_section(s, *s.Dirs, s.DirCount, {"Dirs-Disabled", false, "Directory count disabled - "},
                            fill_folder);
  s.Files = std::make_unique<CFileDataColl>();
  s.FileCount = load_section(s, *s.Files, 0, {"Files", true, "File count enabled - "}, fill_file);
  s.FileCount =
      load_section(s, *s.Files, s.FileCount, {"Files-Disabled", false, "File count disabled - "}, fill_file);
  s.policyLoaded = true;
}

// Leaves out both sections of a list that does not exist; WritePolicy returns before that case can
// reach the file.
std::string policy_text(const FmonState& s) {
  std::string out;
  if (s.Dirs) {
    write_section(out, "[Dirs]", *s.Dirs, true, folder_line);
    write_section(out, "[Dirs-Disabled]", *s.Dirs, false, folder_line);
  }
  if (s.Files) {
    write_section(out, "[Files]", *s.Files, true, file_line);
    write_section(out, "[Files-Disabled]", *s.Files, false, file_line);
  }
  return out;
}

void WritePolicy(FmonState& s) {
  if (!s.policyLoaded || !s.Dirs || !s.Files) {
    s.log("Policy not written: not loaded.");
    return;
  }
  s.log("Writing policy.");
  write_whole(s.PolicyPath, policy_text(s));
}

// Writes the file only and leaves the lists to LoadPolicy. All entries go into the disabled
// sections, so nothing is watched until someone enables it. "01111" means every change kind
// without subfolders; the profiles folder gets "11111" and so includes them.
void CreateDefaultPolicy(FmonState& s) {
  std::string system = GetSystemDir(), windows = GetWindowsDir(), profiles = GetProfilesFolder();
  std::string out = "[Dirs-Disabled]\r\n/=01111\r\n" + system + "=01111\r\n" + profiles + "=11111\r\n";
  StateHost host(s);
  common::FileMonitorRegistry reg(&host);
  // Walks the values by index until GetRegValueName returns "", which also ends the loop at once
  // when the key cannot be opened.
  for (unsigned index = 0;; ++index) {
    std::string name = GetRegValueName(VIRTUAL_ROOTS_KEY, index);
    if (name.empty()) break;
    std::string data = registry_text_cut(reg.ReadRegValue(HKEY_LOCAL_MACHINE, VIRTUAL_ROOTS_KEY, name));
    // Keeps the part before the first comma: "/srv/www,,205" gives "/srv/www". Without a comma the
    // whole text is used.
    out += data.substr(0, data.find(',')) + "=01111\r\n";
  }
  out += "[Files-Disabled]\r\n" + system + "/sh=00111\r\n" + windows + "/passwd=00111\r\n";
  write_whole(s.PolicyPath, out);
}

std::string GetRegValueName(const std::string& subKey, unsigned index) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return "";
  std::vector<char> name(256);
  std::vector<BYTE> data(256);
  // RegEnumValueA overwrites the name size with the length it found, so it is reset to the full
  // buffer before each call. When the data does not fit, the buffer grows to the reported size for
  // the single retry below.
  auto ask = [&](DWORD& nameSize) {
    nameSize = 256;
    DWORD dataSize = static_cast<DWORD>(data.size());
    DWORD type = 0;
    LONG status = RegEnumValueA(key, index, name.data(), &nameSize, nullptr, &type, data.data(), &dataSize);
    if (status == ERROR_MORE_DATA) data.resize(dataSize);
    return status;
  };
  DWORD nameSize = 0;
  LONG status = ask(nameSize);
  if (status == ERROR_MORE_DATA) status = ask(nameSize);
  // On success nameSize excludes the terminating NUL, so the string is built from exactly that
  // many characters.
  std::string result = status == ERROR_SUCCESS ? std::string(name.data(), nameSize) : "";
  RegCloseKey(key);
  return result;
}

}  // namespace fmon
