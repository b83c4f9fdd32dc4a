// The write lease of OpenHold.
#include "platform/testsupport/open_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

#include "platform/testsupport/temp_sysroot.h"

namespace testsupport {

OpenHold::OpenHold(const std::filesystem::path& path, const std::string& contents) {
  write_text(path, contents);
  // The lease's break is told by SIGIO, whose default would end the test.
  std::signal(SIGIO, SIG_IGN);
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ >= 0 && ::fcntl(fd_, F_SETLEASE, F_WRLCK) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

OpenHold::~OpenHold() { release(); }

bool OpenHold::waited_on() const {
  // While an opener waits, the lease reads as the type it is being broken to.
  return fd_ >= 0 && ::fcntl(fd_, F_GETLEASE) != F_WRLCK;
}

void OpenHold::release() {
  if (fd_ < 0) return;
  ::fcntl(fd_, F_SETLEASE, F_UNLCK);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace testsupport
