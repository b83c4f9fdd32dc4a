// System folders, drive kinds from the mount table, and path containment.
#include "filemonitor/local_paths.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/profile.h"
#include "platform/sysroot.h"

namespace fmon {
namespace {

// Answers where the system's folders lie, what kind of drive a path sits on, and whether one path
// contains another. Folder names come from folders.ini with a built-in fallback. For a drive kind,
// drives.ini is asked first, and only a path that no entry there holds goes on to the mount table,
// where the device decides before the filesystem name does. Nothing is cached here; the tables are
// asked anew at each call.
std::filesystem::path platform_file(const char* name) { return platform::system_root() / "platform" / name; }

std::string folder_setting(const char* key, const char* fallback) {
  return platform::profile_read(platform_file("folders.ini"), "Folders", key, fallback);
}

// Folds ASCII letters only; bytes of 0x80 and above pass unchanged, so accented UTF-8 letters must
// match exactly.
char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (prefix.size() > text.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(text[i]) != upper(prefix[i])) return false;
  }
  return true;
}

// Mount-table fields escape blanks and the like as \ooo.
std::string unescape_mount_field(const std::string& field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    // Index i + 3 must exist, so a backslash with fewer than three characters after it is copied
    // as it is. For "\040" the value runs 0, 4, 32, which is a blank, and i then skips the three
    // digits.
    if (field[i] == '\\' && i + 3 < field.size()) {
      int value = 0;
      bool octal = true;
      for (size_t k = 1; k <= 3; ++k) {
        char c = field[i + k];
        if (c < '0' || c > '7') octal = false;
        value = value * 8 + (c - '0');
      }
      if (octal) {
        out += static_cast<char>(value);
        i += 3;
        continue;
      }
    }
    out += field[i];
  }
  return out;
}

bool removable_device(const std::string& majorMinor) {
  std::filesystem::path dev = std::filesystem::path("/sys/dev/block") / majorMinor;
  // A partition's own folder has no removable file; the flag sits with the whole disk one level
  // up, so the parent is tried second.
  for (const auto& candidate : {dev / "removable", dev / ".." / "removable"}) {
    std::ifstream in(candidate);
    int flag = 0;
    if (in >> flag) return flag == 1;
  }
  return false;
}

int type_of_filesystem(const std::string& type) {
  for (const char* fixed : {"ext2", "ext3", "ext4", "xfs", "btrfs", "f2fs", "zfs", "overlay"}) {
    if (type == fixed) return 2;
  }
  for (const char* network : {"nfs", "nfs4", "cifs", "smb3", "fuse.sshfs"}) {
    if (type == network) return 3;
  }
  if (type == "iso9660" || type == "udf") return 4;
  if (type == "tmpfs" || type == "ramfs") return 5;
  return 0;
}

int mount_table_type(const std::string& path) {
  std::error_code ec;
  std::filesystem::path existing = path;
  // A path not yet created is judged by its nearest existing ancestor; the comparison with the
  // parent ends the climb at "/".
  while (!std::filesystem::exists(existing, ec) && existing.has_parent_path() &&
         existing != existing.parent_path())
    existing = existing.parent_path();
  std::string target = existing.string();
  std::ifstream mounts("/proc/self/mountinfo");
  std::string line, bestMount, bestType, bestDevice;
  bool found = false;
  while (std::getline(mounts, line)) {
    std::istringstream fields(line);
    std::string id, parent, majorMinor, root, mountPoint, word;
    fields >> id >> parent >> majorMinor >> root >> mountPoint;
    // The number of optional fields before the lone "-" varies, so they are skipped up to it.
    while (fields >> word && word != "-") {
    }
    std::string type;
    fields >> type;
    mountPoint = unescape_mount_field(mountPoint);
    // The added "/" keeps "/home" from claiming "/home2".
    bool holds = mountPoint == "/" || target == mountPoint || target.rfind(mountPoint + "/", 0) == 0;
    // The later of two equal mount points is the one on top.
    if (holds && (!found || mountPoint.size() >= bestMount.size())) {
      found = true;
      bestMount = mountPoint;
      bestType = type;
      bestDevice = majorMinor;
    }
  }
  if (!found) return 0;
  // Removable wins over the filesystem name: a removable disk with ext4 gives 1, not 2.
  if (removable_device(bestDevice)) return 1;
  return type_of_filesystem(bestType);
}

}  // namespace

std::string GetSystemDir() { return folder_setting("System", "/usr/bin"); }
std::string GetWindowsDir() { return folder_setting("Windows", "/etc"); }
std::string GetProfilesFolder() { return folder_setting("Profiles", "/home"); }

int drive_type(std::string_view path) {
  if (path.empty() || path[0] != '/' || path.substr(0, 2) == "//") return 0;
  std::filesystem::path table = platform_file("drives.ini");
  std::string best;
  for (const std::string& folder : platform::profile_keys(table, "Drives")) {
    // With "/mnt" and "/mnt/cd" listed, "/mnt/cd/a" takes the type of "/mnt/cd".
    if (holds_path(folder, path) && folder.size() > best.size()) best = folder;
  }
  if (!best.empty()) return std::atoi(platform::profile_read(table, "Drives", best, "0").c_str());
  return mount_table_type(std::string(path));
}

std::string parent_folder(std::string_view path) {
  size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return "";
  if (slash == 0) return path.size() > 1 ? "/" : "";
  return std::string(path.substr(0, slash));
}

bool holds_path(std::string_view folder, std::string_view item) {
  if (folder.empty() || !starts_with_nocase(item, folder)) return false;
  if (item.size() == folder.size()) return true;
  return folder.back() == '/' || item[folder.size()] == '/';
}

bool same_path(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_nocase(a, b);
}

}  // namespace fmon
