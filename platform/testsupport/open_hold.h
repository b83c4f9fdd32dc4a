// A file whose opening by another process waits until the test lets it: a
// write lease on a regular file (the kernel breaks it on its own after its
// lease-break time, 45 s by default). Tests use it to hold a reader at one
// file for as long as they want, where a FIFO once served and is now refused.
#pragma once
#include <filesystem>
#include <string>

namespace testsupport {

class OpenHold {
 public:
  // Writes `contents` to `path` and takes the lease; held() is false when the
  // file system or the system refuses leases.
  OpenHold(const std::filesystem::path& path, const std::string& contents);
  ~OpenHold();
  OpenHold(const OpenHold&) = delete;
  OpenHold& operator=(const OpenHold&) = delete;

  bool held() const { return fd_ >= 0; }
  // True once another process waits to open the file.
  bool waited_on() const;
  // Lets the waiting opener (and every later one) through.
  void release();

 private:
  int fd_ = -1;
};

}  // namespace testsupport
