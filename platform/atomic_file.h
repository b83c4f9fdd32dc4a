// Whole-file reads and all-or-nothing writes: a reader in another process
// sees the old file or the new one, never a half-written one.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes to a temporary file beside `path`, flushes it once, renames it over
// `path` and syncs the folder. Returns false (and leaves `path` untouched) on
// any failure, with errno set to the cause the system gave. A writer killed
// on the way leaves no damaged file, and the next write removes any
// temporary file it left.
bool write_file_atomically(const std::filesystem::path& path, std::string_view contents);

// With keepMode, a file that replaces another keeps its mode and, for root,
// its owner (set on the temporary file before the rename); without it the
// new file is 0644.
struct AtomicWriteOptions {
  bool keepMode = false;
};
bool write_file_atomically(const std::filesystem::path& path, std::string_view contents,
                           const AtomicWriteOptions& options);

// Many files at once, each written whole or not at all as above: every new
// file is written to its temporary, all are flushed together (the flushes
// overlap, so the batch waits for the disk about once, not once per file),
// then each is renamed over its path and each folder is synced once.
// `written` tells each file's outcome; true when every file was written.
struct FileWrite {
  std::filesystem::path path;
  std::string contents;
  bool written = false;
  int error = 0;  // when not written: the cause the system gave (an errno value)
};
bool write_files_atomically(std::vector<FileWrite>& files);

// Reads the whole file; false when it cannot be opened or read, or when
// something else than a file stands there (refused and told, never waited
// on: platform/regular_file.h).
bool read_whole_file(const std::filesystem::path& path, std::string& contents);

// Holds an exclusive advisory lock on `path` (created when missing) for the
// lifetime of the object: serialises read-modify-write cycles across processes.
// A lock file is open to its owner and group only (0660): anyone who can open
// a file can lock it, so a wider mode would let any account stall the system.
// A lock file found with a wider mode is narrowed, or refused when it is not
// ours to change. Mode::Wait waits at most `wait` (lock_wait() when not given);
// Mode::Try does not wait. When the lock is not taken, held() is false and
// error() says which lock and why; the same line goes to standard error.
class FileLock {
 public:
  enum class Mode { Wait, Try };
  explicit FileLock(const std::filesystem::path& path, Mode mode = Mode::Wait);
  FileLock(const std::filesystem::path& path, std::chrono::milliseconds wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // True when the lock was not taken only because another holder has it.
  bool busy() const { return busy_; }
  const std::string& error() const { return error_; }

 private:
  void take(const std::filesystem::path& path, std::chrono::milliseconds wait);

  int fd_ = -1;
  bool busy_ = false;
  std::string error_;
};

// How long a lock is waited for: 10 s, or VEYRGUARD_LOCK_WAIT_MS when set.
std::chrono::milliseconds lock_wait();

}  // namespace platform
