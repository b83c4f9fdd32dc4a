// A change is told by the file's identity and its stat: a writer replaces the
// file by a new inode (rename), and an edit in place moves its size or its
// modification or change time. A file changed so recently that a second
// change could fall in the same timestamp tick is parsed but not kept, so a
// kept parse always has a file whose next change shows in its stat.
#include "platform/metabase/adsi/metabase_snapshot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>

namespace adsi {
namespace {

constexpr int64_t RACY_WINDOW_NS = 100'000'000;

int64_t ns(const struct timespec& t) { return static_cast<int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  explicit FileVersion(const struct stat& info)
      : device(info.st_dev),
        inode(info.st_ino),
        size(info.st_size),
        mtimeNs(ns(info.st_mtim)),
        ctimeNs(ns(info.st_ctim)) {}
  FileVersion() = default;
  bool operator==(const FileVersion&) const = default;
};

struct Kept {
  std::string path;
  FileVersion version;
  Snapshot snapshot;
};

std::mutex keptLock;
Kept kept;

bool read_fd(int fd, std::string& contents, off_t sizeHint) {
  contents.clear();
  contents.reserve(static_cast<size_t>(sizeHint > 0 ? sizeHint : 0));
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (n == 0) return true;
    contents.append(buffer, static_cast<size_t>(n));
  }
}

// Stat and contents from one open file, so a rename in between cannot pair
// one version's stat with another's contents.
Snapshot parse_file(const std::string& path, FileVersion& version) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  std::string contents;
  bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && read_fd(fd, contents, info.st_size);
  ::close(fd);
  if (!ok) return nullptr;
  version = FileVersion(info);
  auto metabase = std::make_shared<platform::Metabase>();
  std::string error;
  if (!metabase->load_text(contents, error)) return nullptr;
  return metabase;
}

}  // namespace

Snapshot current_metabase() {
  const std::string path = platform::metabase_file().string();
  std::lock_guard lock(keptLock);
  struct stat info;
  if (::stat(path.c_str(), &info) == 0 && kept.snapshot && kept.path == path &&
      kept.version == FileVersion(info))
    return kept.snapshot;
  FileVersion version;
  Snapshot snapshot = parse_file(path, version);
  if (snapshot && now_ns() - std::max(version.mtimeNs, version.ctimeNs) > RACY_WINDOW_NS) {
    kept = Kept{path, version, snapshot};
  } else {
    kept = Kept{};
  }
  return snapshot;
}

}  // namespace adsi
