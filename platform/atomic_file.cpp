#include "platform/atomic_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "platform/regular_file.h"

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

std::filesystem::path folder_of(const std::filesystem::path& path) {
  return path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
}

// Temporary files "<name>.tmp.<pid>.<n>" of writers that were killed before
// their rename: nothing else will ever remove them. `names` are the file
// names of `folder` whose temporaries are looked for.
void remove_dead_writers_temporaries(const std::filesystem::path& folder,
                                     const std::set<std::string>& names) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    size_t mark = name.rfind(TEMP_MARK);
    // The pid and the count after the mark hold no '.': the last mark is the one.
    if (mark == std::string::npos || names.count(name.substr(0, mark)) == 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + mark + std::strlen(TEMP_MARK), &end, 10);
    if (end != nullptr && *end == '.' && !process_alive(pid)) ::unlink(entry.path().c_str());
  }
}

void remove_dead_writers_temporaries(const std::filesystem::path& path) {
  remove_dead_writers_temporaries(folder_of(path), {path.filename().string()});
}

// The file's data goes to an inode without a name (a writer killed here
// leaves nothing behind) that is named only once it is whole; without
// support for that, to a named temporary file.
int open_temporary(const std::filesystem::path& path, const std::filesystem::path& temp, bool& named) {
  int fd = ::open(folder_of(path).c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
  named = fd < 0;
  if (named) fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  return fd;
}

bool name_temporary(int fd, const std::filesystem::path& temp) {
  std::string self = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

// The rename is durable only once the folder that holds the name is synced.
void sync_folder(const std::filesystem::path& folder) {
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
  // The first call that failed says why (a full disk, a read-only file system,
  // a file that may not be replaced); the clean-up after it must not.
  int cause = 0;
  auto fail = [&] {
    if (cause == 0) cause = errno;
    return false;
  };
  bool ok = !options.keepMode || keep_mode_of(path, fd) || fail();
  ok = ok && ((write_all(fd, contents) && ::fsync(fd) == 0) || fail());
  if (ok && !named) named = ok = name_temporary(fd, temp) || fail();
  if (::close(fd) != 0) ok = fail();
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = fail();
  if (!ok && named) ::unlink(temp.c_str());
  if (ok) sync_folder(folder_of(path));  // the new contents are in place whether or not this reaches the disk
  if (!ok) errno = cause != 0 ? cause : EIO;
  return ok;
}

namespace {

struct Staged {
  std::filesystem::path temp;
  int fd = -1;
  bool named = false;
  bool ok = false;
  int error = 0;  // the first cause the system gave

  bool fail() {
    if (error == 0) error = errno;
    return ok = false;
  }
};

// Flushes the files from a few threads at once: the file system commits
// overlapping flushes together.
void sync_all(std::vector<Staged>& staged) {
  constexpr size_t MAX_THREADS = 16;
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < staged.size();) {
      if (staged[i].ok && ::fsync(staged[i].fd) != 0) staged[i].fail();
    }
  };
  std::vector<std::thread> threads;
  size_t count = std::min(MAX_THREADS, staged.size());
  for (size_t t = 1; t < count; ++t) {
    try {
      threads.emplace_back(work);
    } catch (const std::system_error&) {
      break;  // fewer threads, same work
    }
  }
  work();
  for (std::thread& thread : threads) thread.join();
}

}  // namespace

bool write_files_atomically(std::vector<FileWrite>& files) {
  static std::atomic<unsigned> sequence{0};
  std::vector<Staged> staged(files.size());
  std::map<std::filesystem::path, std::set<std::string>> folders;  // folder -> names written there
  for (const FileWrite& file : files) folders[folder_of(file.path)].insert(file.path.filename().string());
  for (const auto& [folder, names] : folders) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    remove_dead_writers_temporaries(folder, names);
  }
  for (size_t i = 0; i < files.size(); ++i) {
    const std::filesystem::path& path = files[i].path;
    files[i].written = false;
    staged[i].temp = path;
    staged[i].temp += TEMP_MARK + std::to_string(getpid()) + "." + std::to_string(sequence++);
    staged[i].fd = open_temporary(path, staged[i].temp, staged[i].named);
    staged[i].ok = (staged[i].fd >= 0 && write_all(staged[i].fd, files[i].contents)) || staged[i].fail();
  }
  sync_all(staged);
  bool all = true;
  for (size_t i = 0; i < files.size(); ++i) {
    Staged& s = staged[i];
    if (s.fd >= 0) {
      if (s.ok && !s.named) s.named = s.ok = name_temporary(s.fd, s.temp) || s.fail();
      if (::close(s.fd) != 0) s.fail();
    }
    if (s.ok && ::rename(s.temp.c_str(), files[i].path.c_str()) != 0) s.fail();
    if (!s.ok && s.named) ::unlink(s.temp.c_str());
    files[i].written = s.ok;
    files[i].error = s.ok ? 0 : s.error != 0 ? s.error : EIO;
    all = all && s.ok;
  }
  for (const auto& folder : folders) sync_folder(folder.first);
  return all;
}

bool read_whole_file(const std::filesystem::path& path, std::string& contents) {
  int fd = open_regular_for_reading(path.string());
  if (fd < 0) return false;
  // Read straight into the string, sized by the file: a large stack buffer
  // would be faulted in again by every new thread of the web host.
  struct stat info;
  contents.clear();
  if (::fstat(fd, &info) == 0 && info.st_size > 0) contents.resize(static_cast<size_t>(info.st_size) + 1);
  size_t used = 0;
  for (;;) {
    // Full (the file grew, or its size was unknown): double the room.
    if (used == contents.size()) contents.resize(used > 0 ? 2 * used : 4096);
    ssize_t n = ::read(fd, contents.data() + used, contents.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      contents.clear();
      return false;
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
  }
  contents.resize(used);
  ::close(fd);
  return true;
}

namespace {

constexpr mode_t LOCK_MODE = 0660;

// Opens `path` for locking, creating it 0660 when missing (exactly, whatever
// the umask) and, for root, owned like its folder, so that the accounts that
// share the system root can still lock it. A lock file open to other accounts
// is narrowed to its owner and group, or refused when that is not possible.
int open_lock_file(const std::filesystem::path& path, std::string& why) {
  constexpr int FLAGS = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;  // no FIFO may block the open
  int fd = ::open(path.c_str(), FLAGS | O_CREAT | O_EXCL, LOCK_MODE);
  bool created = fd >= 0;
  if (!created && errno == EEXIST) fd = ::open(path.c_str(), FLAGS);
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    why = "not a regular file";
    ::close(fd);
    return -1;
  }
  bool ok = true;
  if (created) {
    struct stat folder {};
    std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    ok = ::fchmod(fd, LOCK_MODE) == 0 &&
         (::geteuid() != 0 ||
          (::stat(parent.c_str(), &folder) == 0 && ::fchown(fd, folder.st_uid, folder.st_gid) == 0));
    if (!ok) why = std::string("cannot set its owner and mode: ") + std::strerror(errno);
  } else if ((info.st_mode & 0007) != 0 && ::fchmod(fd, info.st_mode & 0770) != 0) {
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    why = std::string("its mode ") + mode + " lets every account lock it and cannot be narrowed (" +
          std::strerror(errno) + ")";
    ok = false;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::chrono::milliseconds lock_wait() {
  constexpr std::chrono::milliseconds DEFAULT_WAIT{10000};
  const char* text = std::getenv("VEYRGUARD_LOCK_WAIT_MS");
  if (text == nullptr || *text == '\0') return DEFAULT_WAIT;
  char* end = nullptr;
  long ms = std::strtol(text, &end, 10);
  return *end == '\0' && ms >= 0 && ms <= 3600000 ? std::chrono::milliseconds(ms) : DEFAULT_WAIT;
}

FileLock::FileLock(const std::filesystem::path& path, Mode mode)
    : FileLock(path, mode == Mode::Try ? std::chrono::milliseconds(0) : lock_wait()) {}

FileLock::FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  take(path, wait);
  if (fd_ < 0) {
    std::fprintf(stderr, "lock %s\n", error_.c_str());
    std::fflush(stderr);
  }
}

void FileLock::take(const std::filesystem::path& path, std::chrono::milliseconds wait) {
  std::error_code ec;
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ec);
  std::string why;
  int fd = open_lock_file(path, why);
  if (fd < 0) {
    error_ = path.string() + ": cannot be opened: " + why;
    return;
  }
  // Polled rather than blocked on, so the wait has an end.
  const auto deadline = std::chrono::steady_clock::now() + wait;
  std::chrono::milliseconds pause(1);
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
      fd_ = fd;
      return;
    }
    const int error = errno;
    if (error != EWOULDBLOCK && error != EINTR) {
      error_ = path.string() + ": cannot be locked: " + std::strerror(error);
      break;
    }
    auto now = std::chrono::steady_clock::now();
    if (error == EWOULDBLOCK && now >= deadline) {
      busy_ = true;
      error_ = path.string() + ": held by another process";
      if (wait.count() > 0) error_ += "; gave up after " + std::to_string(wait.count()) + " ms";
      break;
    }
    std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
    pause = std::min(pause * 2, std::chrono::milliseconds(50));
  }
  ::close(fd);
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace platform
