// Opening a file for reading when another account or program could have put
// something else in its place: a FIFO, a device, a socket or a folder there
// is refused at once and named, never waited on.
#pragma once
#include <fcntl.h>

#include <cstdint>
#include <functional>
#include <string>

namespace platform {

// Opens `path` (or `name` in the folder `folderFd`, as openat(2) takes them)
// for reading. What stands there is looked at first without opening it
// (O_PATH): anything but a regular file is refused, reported and never
// opened, with errno EISDIR (a folder) or EINVAL (a FIFO, a device, a
// socket); a regular file is then opened through that very look, so no
// FIFO swapped in meanwhile is opened either. The descriptor returned is
// close-on-exec and blocks as usual; -1 with errno on any failure.
int open_regular_for_reading(const std::string& path, int folderFd = AT_FDCWD, const char* name = nullptr);

// What stands at `path` when it is not a regular file ("a FIFO", "a folder",
// "a character device", ...); "" for a regular file or when nothing is there.
// For callers that pick files from a folder.
std::string kind_of_entry(const std::string& path);

// "<path> is <kind>, not a file: it is not read".
std::string refusal_text(const std::string& path, const std::string& kind);

// Where refusals are told: once per file that became refused (a file refused
// again is told again only after it was read as a file in between), with the
// kind of what stands there ("a FIFO", "a folder", ...). By default the
// refusal_text goes to standard error; a program whose errors go elsewhere
// (a debug log, its own log) installs its own for as long as the scope lives;
// the latest scope alive is told.
using RefusalReporter = std::function<void(const std::string& path, const std::string& kind)>;
class ScopedRefusalReporter {
 public:
  explicit ScopedRefusalReporter(RefusalReporter reporter);
  ~ScopedRefusalReporter();
  ScopedRefusalReporter(const ScopedRefusalReporter&) = delete;
  ScopedRefusalReporter& operator=(const ScopedRefusalReporter&) = delete;

 private:
  uint64_t id_ = 0;
};

}  // namespace platform
