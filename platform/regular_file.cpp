// Non-blocking open, fstat, refuse, then blocking again; and the refusals'
// reporter.
#include "platform/regular_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace platform {
namespace {

std::mutex reportLock;
// The reporters of the scopes alive, the latest last; ids let a scope end in any order.
std::vector<std::pair<uint64_t, RefusalReporter>> reporters;
uint64_t lastId = 0;
// Files refused and told, until one reads as a file again: a reader that
// looks every few seconds tells it once.
std::set<std::string> told;
// Read without the lock: almost always nothing is refused, and every open asks.
std::atomic<bool> anyTold{false};

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

void tell(const std::string& path, mode_t mode) {
  RefusalReporter current;
  {
    std::lock_guard lock(reportLock);
    if (!told.insert(path).second) return;
    anyTold = true;
    if (!reporters.empty()) current = reporters.back().second;
  }
  // Outside the lock: a reporter may itself read a file.
  if (current) {
    current(path, kind_of(mode));
  } else {
    std::fprintf(stderr, "%s\n", refusal_text(path, kind_of(mode)).c_str());
  }
}

void forget(const std::string& path) {
  if (!anyTold.load()) return;
  std::lock_guard lock(reportLock);
  told.erase(path);
  anyTold = !told.empty();
}

}  // namespace

int open_regular_for_reading(const std::string& path, int folderFd, const char* name) {
  const char* target = name != nullptr ? name : path.c_str();
  // O_PATH looks at what stands there without opening it: no FIFO, device or
  // terminal can hold it, and nothing of theirs runs.
  int pathFd = ::openat(folderFd, target, O_PATH | O_CLOEXEC);
  if (pathFd < 0) return -1;
  struct stat info {};
  if (::fstat(pathFd, &info) != 0) {
    int error = errno;
    ::close(pathFd);
    errno = error;
    return -1;
  }
  if (!S_ISREG(info.st_mode)) {
    ::close(pathFd);
    tell(path, info.st_mode);
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return -1;
  }
  forget(path);
  // The same file opened for reading: a name replaced in between cannot slip
  // a FIFO in. Opening a regular file waits at most for a lease's break.
  char self[64];
  std::snprintf(self, sizeof self, "/proc/self/fd/%d", pathFd);
  int fd = ::open(self, O_RDONLY | O_NOCTTY | O_CLOEXEC);
  int error = errno;
  if (fd < 0 && error == ENOENT) {
    // Without /proc: opened by name without waiting, and checked to be the same file.
    fd = ::openat(folderFd, target, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat opened {};
    if (fd >= 0 &&
        (::fstat(fd, &opened) != 0 || opened.st_dev != info.st_dev || opened.st_ino != info.st_ino ||
         ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)) {
      ::close(fd);
      fd = -1;
      error = EAGAIN;  // replaced while it was looked at
    } else if (fd < 0) {
      error = errno;
    }
  }
  ::close(pathFd);
  errno = error;
  return fd;
}

std::string kind_of_entry(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || S_ISREG(info.st_mode)) return "";
  return kind_of(info.st_mode);
}

std::string refusal_text(const std::string& path, const std::string& kind) {
  return path + " is " + kind + ", not a file: it is not read";
}

ScopedRefusalReporter::ScopedRefusalReporter(RefusalReporter reporter) {
  std::lock_guard lock(reportLock);
  id_ = ++lastId;
  reporters.emplace_back(id_, std::move(reporter));
  // What was told before is told again to the new one.
  told.clear();
  anyTold = false;
}

ScopedRefusalReporter::~ScopedRefusalReporter() {
  std::lock_guard lock(reportLock);
  std::erase_if(reporters, [this](const auto& entry) { return entry.first == id_; });
}

}  // namespace platform
