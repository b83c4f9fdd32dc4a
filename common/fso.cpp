// File and folder operations of the file-system object, with the runtime's
// error numbers.
#include "common/fso.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "platform/atomic_file.h"
#include "platform/dispatch/raise.h"
#include "platform/files.h"

namespace common {
namespace {

namespace fs = std::filesystem;

// Tests, creates, copies and deletes files and folders on disk, and finds the mount point a path
// belongs to. The file and folder operations first look the name up ignoring case, then check
// their preconditions one by one, so the error number raised tells which check failed. The mount
// lookup works apart from this: it compares path text with the system's mount table, letter case
// included, and does not touch the path itself.
fs::path resolved(std::string_view path) {
  return platform::resolve_ignoring_case(fs::path(std::string(path)));
}

// stat follows links, so a link to a folder counts as a folder. A path that cannot be examined
// gives false.
bool is_folder(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// Whatever exists and is not a folder counts as a file, devices and pipes included. For a missing
// path both tests are false.
bool is_file(const fs::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Trailing slashes go first, since the parent of "/a/b/" would otherwise be "/a/b" instead of
// "/a". The root test ends the loop at "/", and a bare name gets "." as its parent.
fs::path parent_of(const fs::path& path) {
  fs::path trimmed = path;
  while (!trimmed.empty() && trimmed.filename().empty() && trimmed != trimmed.root_path()) {
    trimmed = trimmed.parent_path();
  }
  fs::path parent = trimmed.parent_path();
  return parent.empty() ? fs::path(".") : parent;
}

// Undoes the octal escapes of /proc/self/mounts ("\040" for a blank).
std::string unescaped(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    bool escape = text[i] == '\\' && i + 3 < text.size();
    for (size_t j = 1; escape && j <= 3; ++j) escape = text[i + j] >= '0' && text[i + j] <= '7';
    if (escape) {
      // For "\040" this is 0 * 64 + 4 * 8 + 0 = 32, a blank. Skipping the three digits keeps a
      // decoded backslash from starting another escape.
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool under(const std::string& path, const std::string& mount) {
  if (mount == "/") return true;
  // The character after the prefix must be a slash, so "/mnt" covers "/mnt/a" but not "/mnt2".
  return path.compare(0, mount.size(), mount) == 0 &&
         (path.size() == mount.size() || path[mount.size()] == '/');
}

}  // namespace

bool FileSystemObject::FolderExists(std::string_view path) const {
  return !path.empty() && is_folder(resolved(path));
}

bool FileSystemObject::FileExists(std::string_view path) const {
  return !path.empty() && is_file(resolved(path));
}

void FileSystemObject::CreateFolder(std::string_view path) const {
  fs::path target = resolved(path);
  std::error_code ec;
  if (fs::exists(target, ec)) dispatch::raise(dispatch::err::FileAlreadyExists, std::string(path));
  if (!is_folder(parent_of(target))) dispatch::raise(dispatch::err::PathNotFound, std::string(path));
  // A false result covers both an error and a folder that appeared since the test above; either is
  // raised as 70.
  if (!fs::create_directory(target, ec)) dispatch::raise(dispatch::err::PermissionDenied, std::string(path));
}

void FileSystemObject::CopyFile(std::string_view source, std::string_view destination, bool overwrite) const {
  fs::path from = resolved(source);
  fs::path to = resolved(destination);
  if (!is_file(from)) dispatch::raise(dispatch::err::FileNotFound, std::string(source));
  // An existing folder as destination means copying into it under the source's file name, so the
  // checks below apply to that full name.
  if (is_folder(to)) to /= from.filename();
  if (!is_folder(parent_of(to))) dispatch::raise(dispatch::err::PathNotFound, std::string(destination));
  if (!overwrite && fs::exists(to))
    dispatch::raise(dispatch::err::FileAlreadyExists, std::string(destination));
  // The contents are read completely before the target is touched, so a failed read leaves an
  // existing target as it was.
  std::string contents;
  if (!platform::read_whole_file(from, contents))
    dispatch::raise(dispatch::err::PermissionDenied, from.string());
  if (!platform::write_file_atomically(to, contents))
    dispatch::raise(dispatch::err::PermissionDenied, to.string());
}

void FileSystemObject::DeleteFile(std::string_view path) const {
  fs::path target = resolved(path);
  // A folder is not a file here, so asking to delete one raises 53.
  if (!is_file(target)) dispatch::raise(dispatch::err::FileNotFound, std::string(path));
  std::error_code ec;
  if (!fs::remove(target, ec)) dispatch::raise(dispatch::err::PermissionDenied, std::string(path));
}

std::string FileSystemObject::GetDriveName(std::string_view path) const {
  std::string target(path);
  if (target.empty() || target[0] != '/') return "";
  std::string best = "/";
  for (const std::string& point : Drives())
    if (point.size() > best.size() && under(target, point)) best = point;
  return best;
}

std::vector<std::string> FileSystemObject::Drives() const {
  std::vector<std::string> points{"/"};
  std::ifstream mounts("/proc/self/mounts");
  std::string device, mountPoint, rest;
  // Takes the second field of each row and drops the rest. Blanks inside a mount point are escaped
  // in the table, so it reads as one word and is decoded afterwards. If the table cannot be
  // opened, the result is "/" alone.
  while (mounts >> device >> mountPoint && std::getline(mounts, rest)) {
    std::string point = unescaped(mountPoint);
    if (std::find(points.begin(), points.end(), point) == points.end()) points.push_back(point);
  }
  return points;
}

}  // namespace common
