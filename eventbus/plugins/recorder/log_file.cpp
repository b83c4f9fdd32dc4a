// The kept-open log: writers share the descriptor under a shared lock, so
// lines from many delivery threads go out at once; the one that finds it
// stale takes the lock alone to open it again, and no write ever reaches a
// descriptor that has been closed (and perhaps given to another file).
#include "eventbus/plugins/recorder/log_file.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <mutex>
#include <shared_mutex>

namespace recorder {

namespace {

constexpr int64_t REOPEN_INTERVAL_NS = 1'000'000'000;

// The coarse clock is read without a system call and is fine-grained enough
// for a once-a-second check.
int64_t now_ns() {
  timespec at;
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &at);
  return static_cast<int64_t>(at.tv_sec) * 1'000'000'000 + at.tv_nsec;
}

// The file is known by its root and name, compared as they are given: its
// path is put together only to open it, not at every line.
class LogFile {
 public:
  void Append(const char* root, const char* name, std::string_view line, bool reopen) {
    int64_t now = now_ns();
    if (!reopen) {
      std::shared_lock guard(lock_);
      if (Current(root, name, now)) return Write(line);
    }
    std::unique_lock guard(lock_);
    if (reopen || !Current(root, name, now)) Open(root, name, now);
    if (fd_ >= 0) Write(line);
  }

 private:
  bool Current(const char* root, const char* name, int64_t now) const {
    return fd_ >= 0 && now - openedAt_ < REOPEN_INTERVAL_NS && root_ == root && name_ == name;
  }
  void Open(const char* root, const char* name, int64_t now) {
    if (fd_ >= 0) ::close(fd_);
    root_ = root;
    name_ = name;
    std::string path = root_ + "/eventbus/" + name_;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    openedAt_ = now;
  }
  // On Linux pwrite to a descriptor opened O_APPEND appends whatever the
  // offset, and unlike write it leaves the descriptor's position lock alone,
  // on which delivery threads writing at once would otherwise queue.
  void Write(std::string_view line) const {
    ssize_t written = ::pwrite(fd_, line.data(), line.size(), 0);
    (void)written;  // a plug-in has nowhere to report a lost line
  }

  // Every line writes the lock; the fields it guards are only read, on a
  // cache line of their own.
  alignas(64) std::shared_mutex lock_;
  alignas(64) int fd_ = -1;
  std::string root_;
  std::string name_;
  int64_t openedAt_ = 0;
};

// Never destroyed: a delivery thread may still write while the process ends.
LogFile& log_file() {
  static LogFile* file = new LogFile;
  return *file;
}

}  // namespace

void append_line(const char* root, const char* name, std::string_view line, bool reopen) {
  log_file().Append(root, name, line, reopen);
}

}  // namespace recorder
