// Double fork: the intermediate child starts a new session, forks the
// program and exits, so the program is nobody's child and outlives its caller.
#include "platform/scm/launch.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "platform/scm/scm.h"
#include "platform/sysroot.h"

// Locates the shim, prepares its environment and starts it so that the caller learns whether exec
// worked. launch_detached builds both pointer arrays before it forks, since the child must not
// allocate memory. The pid comes back through one pipe and an exec error through the other. The
// caller reaps the intermediate child, reads the pid, then waits on the error pipe until it brings
// an errno or closes. A returned pid therefore means that exec succeeded, not that the program is
// ready.
extern char** environ;

namespace platform::scm {
namespace {

// A short read counts as false. launch_detached relies on this, because an error pipe that closes
// with no data is the sign of success.
bool read_exactly(int fd, void* data, size_t size) {
  auto* bytes = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = ::read(fd, bytes, size);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void exec_child(char* const* argv, char* const* envp, int errorPipe) {
  int null = ::open("/dev/null", O_RDWR);
  if (null >= 0) {
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
  }
  // Together with the next call this closes every descriptor from 3 up except the error pipe: for
  // 6 it closes 3 to 5, then 7 and above. At 3 there is nothing below to close, and the range
  // would run backwards.
  if (errorPipe > 3) ::close_range(3, static_cast<unsigned>(errorPipe) - 1, 0);
  ::close_range(static_cast<unsigned>(errorPipe) + 1, ~0u, 0);
  ::execve(argv[0], argv, envp);
  // Saved at once, since the write below may change errno.
  int error = errno;
  ssize_t ignored = ::write(errorPipe, &error, sizeof error);
  (void)ignored;
  ::_exit(127);
}

}  // namespace

std::string shim_program() {
  if (const char* path = std::getenv("VEYRGUARD_SCM_SHIM"); path != nullptr && *path != '\0') return path;
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    std::filesystem::path beside = self.parent_path() / "vg-scm-shim";
    // Tested for execute permission, so a file that cannot be run falls back to the built-in path.
    if (::access(beside.c_str(), X_OK) == 0) return beside.string();
  }
  return VG_SCM_SHIM_PATH;
}

std::vector<std::string> service_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    // Inherited entries are dropped because a lookup normally finds the first match, which would
    // hide the root appended below. The "=" in the test keeps variables whose names merely begin
    // the same way.
    if (text.starts_with("VEYRGUARD_SYSROOT=") || text.starts_with(std::string(READY_VARIABLE) + "="))
      continue;
    environment.emplace_back(text);
  }
  environment.push_back("VEYRGUARD_SYSROOT=" + platform::system_root().string());
  return environment;
}

pid_t launch_detached(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
                      int& error) {
  std::vector<char*> args;
  // The pointers borrow from the caller's strings, which must stay unchanged until the forks are
  // done.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& entry : environment) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);

  int pidPipe[2];
  int errorPipe[2];
  // Close-on-exec is what signals success: exec closes the program's last copy of the error pipe's
  // write end, and the parent's read ends.
  if (::pipe2(pidPipe, O_CLOEXEC) != 0) {
    error = errno;
    return -1;
  }
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) {
    error = errno;
    ::close(pidPipe[0]);
    ::close(pidPipe[1]);
    return -1;
  }
  pid_t intermediate = ::fork();
  if (intermediate == 0) {
    ::setsid();
    // Forking again after setsid leaves the program in the new session without being its leader,
    // so it cannot gain a controlling terminal by opening one.
    pid_t program = ::fork();
    if (program == 0) exec_child(args.data(), envp.data(), errorPipe[1]);
    ssize_t ignored = ::write(pidPipe[1], &program, sizeof program);
    (void)ignored;
    ::_exit(program > 0 ? 0 : 1);
  }
  ::close(pidPipe[1]);
  ::close(errorPipe[1]);
  pid_t program = -1;
  error = 0;
  if (intermediate < 0) {
    error = errno;
  } else {
    int status = 0;
    // Reaped before the pid is read, which cannot deadlock because the few bytes of a pid fit in
    // the pipe's buffer.
    while (::waitpid(intermediate, &status, 0) < 0 && errno == EINTR) {
    }
    if (!read_exactly(pidPipe[0], &program, sizeof program) || program <= 0) {
      error = EAGAIN;
      program = -1;
    } else {
      int execError = 0;
      // Blocks until exec has succeeded or failed. This needs the parent's own write ends closed
      // above, or the end would never be seen.
      if (read_exactly(errorPipe[0], &execError, sizeof execError)) {
        error = execError;
        program = -1;
      }
    }
  }
  ::close(pidPipe[0]);
  ::close(errorPipe[0]);
  return program;
}

}  // namespace platform::scm
