// File attributes from stat(2), with the Windows error codes for a missing
// file, a missing folder on the way and a refused look-up.
#include "platform/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace {

std::mutex simulatedLock;
std::string simulatedPath;
DWORD simulatedError = ERROR_SUCCESS;
// Read first, without the lock: every request thread asks, and almost never is a failure set.
std::atomic<bool> anySimulated{false};

bool simulated_failure(const char* path) {
  if (!anySimulated.load(std::memory_order_acquire)) return false;
  std::lock_guard lock(simulatedLock);
  if (simulatedPath.empty() || simulatedPath != path) return false;
  SetLastError(simulatedError);
  return true;
}

// Windows tells a missing file in an existing folder from a missing folder.
DWORD missing_entry_error(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ERROR_FILE_NOT_FOUND;
  std::string parent = slash == 0 ? "/" : path.substr(0, slash);
  struct stat info {};
  if (::stat(parent.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) return ERROR_FILE_NOT_FOUND;
  return ERROR_PATH_NOT_FOUND;
}

}  // namespace

DWORD GetFileAttributesA(const char* path) {
  if (path == nullptr || *path == '\0') {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (simulated_failure(path)) return INVALID_FILE_ATTRIBUTES;
  struct stat info {};
  if (::stat(path, &info) != 0) {
    switch (errno) {
      case EACCES:
      case EPERM:
        SetLastError(ERROR_ACCESS_DENIED);
        break;
      case ENOENT:
        SetLastError(missing_entry_error(path));
        break;
      default:
        SetLastError(ERROR_PATH_NOT_FOUND);
        break;
    }
    return INVALID_FILE_ATTRIBUTES;
  }
  SetLastError(ERROR_SUCCESS);
  return S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

void platform::simulate_file_error(const char* path, DWORD error) {
  std::lock_guard lock(simulatedLock);
  simulatedPath = path != nullptr ? path : "";
  simulatedError = error;
  anySimulated.store(!simulatedPath.empty(), std::memory_order_release);
}

namespace platform {
namespace {

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

std::string lowered(std::string_view name) {
  std::string out(name);
  for (char& c : out) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return out;
}

// A folder's names by their lower-cased spelling (the first read of equal
// ones), kept while the folder's stat stays as it was: adding, removing or
// renaming an entry moves the folder's modification time. A folder changed
// within the last timestamp tick is read afresh every time, as a second
// change in the same tick would not show. A folder of many policy files is
// then read once, not once per name looked for.
struct FolderNames {
  dev_t device;
  ino_t inode;
  int64_t mtimeNs;
  int64_t ctimeNs;
  std::unordered_map<std::string, std::string> byLowered;
};

// Longer than the coarsest timestamp tick (10 ms at 100 Hz), so that any
// later change of a folder read after it shows in the folder's times.
constexpr int64_t RACY_WINDOW_NS = 20'000'000;
constexpr size_t FOLDER_LIMIT = 256;
std::mutex folderLock;
std::unordered_map<std::string, FolderNames> folders;

int64_t ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// The entry of `folder` named `name` without regard to case, "" when none.
std::string name_in_folder(const std::filesystem::path& folder, const std::string& name) {
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return "";
  const std::string key = folder.string();
  std::lock_guard lock(folderLock);
  auto it = folders.find(key);
  if (it == folders.end() || it->second.device != info.st_dev || it->second.inode != info.st_ino ||
      it->second.mtimeNs != ns(info.st_mtim) || it->second.ctimeNs != ns(info.st_ctim)) {
    FolderNames read{info.st_dev, info.st_ino, ns(info.st_mtim), ns(info.st_ctim), {}};
    std::error_code ec;
    for (std::filesystem::directory_iterator entry(folder, ec), end; !ec && entry != end;
         entry.increment(ec)) {
      std::string entryName = entry->path().filename().string();
      read.byLowered.emplace(lowered(entryName), entryName);
    }
    if (ec) return "";
    int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
    if (now - std::max(read.mtimeNs, read.ctimeNs) <= RACY_WINDOW_NS) {
      folders.erase(key);
      auto found = read.byLowered.find(lowered(name));
      return found == read.byLowered.end() ? "" : found->second;
    }
    if (folders.size() >= FOLDER_LIMIT) folders.clear();
    it = folders.insert_or_assign(key, std::move(read)).first;
  }
  auto found = it->second.byLowered.find(lowered(name));
  return found == it->second.byLowered.end() ? "" : found->second;
}

}  // namespace

std::filesystem::path resolve_ignoring_case(const std::filesystem::path& path) {
  if (path.empty() || entry_exists(path)) return path;
  std::filesystem::path resolved = path.root_path();
  bool lost = false;
  for (const auto& part : path.relative_path()) {
    std::filesystem::path candidate = resolved / part;
    if (!lost && !entry_exists(candidate)) {
      std::string found =
          name_in_folder(resolved.empty() ? std::filesystem::path(".") : resolved, part.string());
      if (!found.empty()) candidate = resolved / found;
      lost = found.empty();
    }
    resolved = candidate;
  }
  return resolved;
}

}  // namespace platform
