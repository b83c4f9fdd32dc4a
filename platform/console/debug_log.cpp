// Appending escaped entries to the console's debug log.
#include "platform/console/debug_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include "platform/sysroot.h"

namespace console {

// Keeps the debug log as one escaped line per entry. Writing opens the file anew for each entry,
// and reading returns the lines still escaped.
std::filesystem::path debug_log_path() { return platform::system_root() / "console" / "debug.log"; }

std::string escape_debug_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '\r':
        out += "\\r";
        break;
      case '\n':
        out += "\\n";
        break;
      // Doubling the backslash keeps a typed backslash followed by n apart from a real line feed,
      // which becomes a single backslash and n.
      case '\\':
        out += "\\\\";
        break;
      default:
        out += c;
    }
  }
  return out;
}

bool write_debug_entry(std::string_view text) {
  std::filesystem::path path = debug_log_path();
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {  // its folder is made by the first line only
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  }
  if (fd < 0) return false;
  std::string line = escape_debug_text(text);
  // The line end is added after escaping, so it stays a real one and goes out in the same write as
  // the text.
  line += '\n';
  ssize_t written = ::write(fd, line.data(), line.size());
  ::close(fd);
  // A short write counts as a failure too, though part of the line may be in the file.
  return written == static_cast<ssize_t>(line.size());
}

std::vector<std::string> read_debug_lines() {
  std::vector<std::string> lines;
  std::ifstream in(debug_log_path());
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace console
