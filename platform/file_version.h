// A file's identity and stat, by which a kept parse of it learns that it
// changed: a writer replaces the file by a new inode (rename), and an edit in
// place moves its size or its modification or change time.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = -1;
  int64_t mtimeNs = 0;
  int64_t ctimeNs = 0;

  FileVersion() = default;
  explicit FileVersion(const struct stat& info);
  bool operator==(const FileVersion&) const = default;

  // Changed so recently that a second change could fall in the same
  // timestamp tick without moving the stat: a parse of it is used, not kept.
  bool too_recent_to_keep() const;
};

// Reads an open file to its end; sized by its stat, so a file that did not
// grow takes one read.
bool read_whole_file(int fd, std::string& contents, off_t sizeHint);

}  // namespace platform
