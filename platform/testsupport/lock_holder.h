// A lock taken by another process of this account, for tests of what a
// held lock does to its other takers.
#pragma once
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "platform/atomic_file.h"

namespace testsupport {

// Another process (same account) that holds `path` locked until destroyed.
class LockHolder {
 public:
  explicit LockHolder(const std::filesystem::path& path) {
    int ready[2], release[2];
    if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);  // so the parent's close is the end of file the wait below ends on
      platform::FileLock lock(path, std::chrono::milliseconds(0));
      char byte = lock.held() ? 'y' : 'n';
      if (::write(ready[1], &byte, 1) != 1) _exit(1);
      if (::read(release[0], &byte, 1) < 0) _exit(1);  // the parent's end closing ends the wait
      _exit(0);
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    char byte = 0;
    held_ = ::read(ready[0], &byte, 1) == 1 && byte == 'y';
    ::close(ready[0]);
  }
  ~LockHolder() {
    if (release_ >= 0) ::close(release_);
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  bool held() const { return held_; }

 private:
  pid_t pid_ = -1;
  int release_ = -1;
  bool held_ = false;
};

}  // namespace testsupport
