// A stand-in for the console that a central policy starts: appends one JSON
// line to $VG_ARGV_LOG with its arguments, the policy file it found
// ($VG_WATCHED_FILE) and the descriptors it inherited beyond 0-2.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  const char* log = std::getenv("VG_ARGV_LOG");
  if (log == nullptr) return 2;
  nlohmann::json line;
  line["argv"] = nlohmann::json::array();
  for (int i = 1; i < argc; ++i) line["argv"].push_back(argv[i]);
  if (const char* watched = std::getenv("VG_WATCHED_FILE")) {
    std::ifstream in(watched, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    line["policy"] = text.str();
  }
  int inherited = 0;
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    while (dirent* entry = ::readdir(fds)) {
      int fd = std::atoi(entry->d_name);
      if (entry->d_name[0] != '.' && fd > 2 && fd != ::dirfd(fds)) ++inherited;
    }
    ::closedir(fds);
  }
  line["inherited"] = inherited;
  std::string text = line.dump() + "\n";
  int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return 1;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok ? 0 : 1;
}
