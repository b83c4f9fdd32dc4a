#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

namespace platform {

namespace {

constexpr const char* TEMP_MARK = ".tmp.";

bool write_all(int fd, std::string_view contents) {
  const char* p = contents.data();
  size_t left = contents.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  return true;
}

bool process_alive(long pid) {
  return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

// Temporary files "<name>.tmp.<pid>.<n>" of writers that were killed before
// their rename: nothing else will ever remove them.
void remove_dead_writers_temporaries(const std::filesystem::path& path) {
  const std::string prefix = path.filename().string() + TEMP_MARK;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(
           path.has_parent_path() ? path.parent_path() : std::filesystem::path("."), ec)) {
    std::string name = entry.path().filename().string();
    if (name.compare(0, prefix.size(), prefix) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (end != nullptr && *end == '.' && !process_alive(pid)) ::unlink(entry.path().c_str());
  }
}

// The file's data goes to an inode without a name (a writer killed here
// leaves nothing behind) that is named only once it is whole; without
// support for that, to a named temporary file.
int open_temporary(const std::filesystem::path& path, const std::filesystem::path& temp, bool& named) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
  named = fd < 0;
  if (named) fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd;
}

bool name_temporary(int fd, const std::filesystem::path& temp) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The rename is durable only once the folder that holds the name is synced.
void sync_folder(const std::filesystem::path& path) {
  std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The replaced file's mode and, for root, its owner, on the new file.
bool keep_mode_of(const std::filesystem::path& path, int fd) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return errno == ENOENT;
  if (::fchmod(fd, info.st_mode & 07777) != 0) return false;
  return ::geteuid() != 0 || ::fchown(fd, info.st_uid, info.st_gid) == 0;
}

}  // namespace

bool write_file_atomically(const std::filesystem::path& path, std::string_view contents) {
  return write_file_atomically(path, contents, AtomicWriteOptions{});
}

bool write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           const AtomicWriteOptions& options) {
  static std::atomic<unsigned> sequence{0};
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  remove_dead_writers_temporaries(path);
  std::filesystem::path temp = path;
  temp += TEMP_MARK + std::to_string(getpid()) + "." + std::to_string(sequence++);
  bool named = false;
  int fd = open_temporary(path, temp, named);
  if (fd < 0) return false;
  bool ok = !options.keepMode || keep_mode_of(path, fd);
  ok = ok && write_all(fd, contents) && ::fsync(fd) == 0;
  if (ok && !named) named = ok = name_temporary(fd, temp);
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok && named) ::unlink(temp.c_str());
  if (ok) sync_folder(path);  // the new contents are in place whether or not this reaches the disk
  return ok;
}

bool read_whole_file(const std::filesystem::path& path, std::string& contents) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // Read straight into the string: a large stack buffer would be faulted in
  // again by every new thread of the web host.
  struct stat info;
  size_t chunk = ::fstat(fd, &info) == 0 && info.st_size > 0 ? static_cast<size_t>(info.st_size) + 1 : 4096;
  size_t used = 0;
  contents.clear();
  for (;;) {
    if (contents.size() - used < chunk) contents.resize(used + chunk);
    ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      contents.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    chunk = used;  // a file still growing: double the room
  }
  contents.resize(used);
  ::close(fd);
  return true;
}

FileLock::FileLock(const std::filesystem::path& path, Mode mode) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return;
  while (::flock(fd_, mode == Mode::Try ? LOCK_EX | LOCK_NB : LOCK_EX) != 0) {
    if (errno != EINTR) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
  }
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace platform
