// File attributes from stat(2), with the Windows error codes for a missing
// file, a missing folder on the way and a refused look-up.
#include "platform/files.h"

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <mutex>
#include <string>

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

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

bool entry_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace

std::filesystem::path resolve_ignoring_case(const std::filesystem::path& path) {
  if (path.empty() || entry_exists(path)) return path;
  std::filesystem::path resolved = path.root_path();
  bool lost = false;
  for (const auto& part : path.relative_path()) {
    std::filesystem::path candidate = resolved / part;
    if (!lost && !entry_exists(candidate)) {
      bool found = false;
      std::error_code ec;
      std::filesystem::path dir = resolved.empty() ? std::filesystem::path(".") : resolved;
      for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (same_name_ignoring_case(it->path().filename().string(), part.string())) {
          candidate = resolved / it->path().filename();
          found = true;
          break;
        }
      }
      lost = !found;
    }
    resolved = candidate;
  }
  return resolved;
}

}  // namespace platform
