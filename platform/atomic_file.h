// Whole-file reads and all-or-nothing writes: a reader in another process
// sees the old file or the new one, never a half-written one.
#pragma once
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Writes to a temporary file beside `path`, flushes it once, renames it over
// `path` and syncs the folder. Returns false (and leaves `path` untouched) on
// any failure. A writer killed on the way leaves no damaged file, and the
// next write removes any temporary file it left.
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
};
bool write_files_atomically(std::vector<FileWrite>& files);

// Reads the whole file; false when it cannot be opened or read.
bool read_whole_file(const std::filesystem::path& path, std::string& contents);

// Holds an exclusive advisory lock on `path` (created when missing) for the
// lifetime of the object: serialises read-modify-write cycles across processes.
// Mode::Try does not wait: held() is false when another holder has it.
class FileLock {
 public:
  enum class Mode { Wait, Try };
  explicit FileLock(const std::filesystem::path& path, Mode mode = Mode::Wait);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace platform
