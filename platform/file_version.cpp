// File versions for kept parses, and whole-file reads from one open file.
#include "platform/file_version.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace platform {
namespace {

constexpr int64_t RACY_WINDOW_NS = 100'000'000;

int64_t ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

}  // namespace

FileVersion::FileVersion(const struct stat& info)
    : device(info.st_dev),
      inode(info.st_ino),
      size(info.st_size),
      mtimeNs(ns(info.st_mtim)),
      ctimeNs(ns(info.st_ctim)) {}

bool FileVersion::too_recent_to_keep() const {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return now - std::max(mtimeNs, ctimeNs) <= RACY_WINDOW_NS;
}

bool read_whole_file(int fd, std::string& contents, off_t sizeHint) {
  size_t used = 0;
  contents.resize(sizeHint > 0 ? static_cast<size_t>(sizeHint) + 1 : 4096);
  for (;;) {
    if (used == contents.size()) contents.resize(2 * used);
    ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // A regular file read short has reached its end: no second call to find it.
    if (used < contents.size()) break;
  }
  contents.resize(used);
  return true;
}

}  // namespace platform
