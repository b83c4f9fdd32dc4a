// GetVersionExA answered from the system root's version configuration.
#include "platform/version.h"

#include <strings.h>

#include <charconv>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/atomic_file.h"
#include "platform/sysroot.h"

namespace {

std::filesystem::path version_file() { return platform::system_root() / "config" / "version.ini"; }

// Only the end is stripped of '\r', which a CRLF file leaves there once lines are split at '\n'.
// The result is a view into the caller's text.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
    text.remove_suffix(1);
  return text;
}

// Reads the [Version] section; keys are matched without regard to case, as
// profile files are. Unparsable values keep their defaults.
void read_version(OSVERSIONINFOA* info) {
  std::string text;
  if (!platform::read_whole_file(version_file(), text)) return;
  bool inSection = false;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string_view line = trim(std::string_view(text).substr(start, end - start));
    // For a last line without '\n' this gives size + 1, which ends the loop.
    start = end + 1;
    if (line.empty() || line.front() == ';') continue;
    if (line.front() == '[') {
      // The length test turns away longer lines that merely start with the nine characters of
      // "[Version]".
      inSection = strncasecmp(line.data(), "[Version]", 9) == 0 && line.size() == 9;
      continue;
    }
    size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos) continue;
    // strcasecmp needs a terminated string, which a view into the line is not.
    std::string key(trim(line.substr(0, equals)));
    std::string_view value = trim(line.substr(equals + 1));
    DWORD number = 0;
    auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), number);
    // The whole value must be a number in range: "5x" stops before the x and is skipped, as are an
    // empty value and one too large for a DWORD.
    if (ec != std::errc() || ptr != value.data() + value.size()) continue;
    if (strcasecmp(key.c_str(), "Platform") == 0)
      info->dwPlatformId = number;
    else if (strcasecmp(key.c_str(), "Major") == 0)
      info->dwMajorVersion = number;
    else if (strcasecmp(key.c_str(), "Minor") == 0)
      info->dwMinorVersion = number;
    else if (strcasecmp(key.c_str(), "Build") == 0)
      info->dwBuildNumber = number;
  }
}

}  // namespace

BOOL GetVersionExA(OSVERSIONINFOA* info) {
  if (info == nullptr || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  // Clears the 144 bytes after the size field, which leaves szCSDVersion an empty string.
  std::memset(reinterpret_cast<char*>(info) + sizeof(DWORD), 0, sizeof *info - sizeof(DWORD));
  // Defaults go in before the file is read, since read_version only overwrites the keys it finds:
  // a file with just Minor=1 gives 5.1 build 2195.
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  info->dwMajorVersion = 5;
  info->dwMinorVersion = 0;
  info->dwBuildNumber = 2195;
  read_version(info);
  return TRUE;
}

namespace platform {

// Build is not written, so such a root reports the default 2195 whatever version is chosen here.
bool configure_version(DWORD platformId, DWORD major, DWORD minor) {
  std::string text = "[Version]\nPlatform=" + std::to_string(platformId) +
                     "\nMajor=" + std::to_string(major) + "\nMinor=" + std::to_string(minor) + "\n";
  return write_file_atomically(version_file(), text);
}

}  // namespace platform
