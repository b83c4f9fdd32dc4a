// posix_spawn of detached programs and the reaping of ended ones.
#include "eventbus/program_start.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace eventbus {
namespace {

// Enough for a program's reason; of a program that writes more its last words are kept.
constexpr off_t OUTPUT_KEPT = 2048;

void close_all(StartedProgram& program) {
  for (int fd : {program.endFd, program.errorOutput}) {
    if (fd >= 0) ::close(fd);
  }
  program = {};
}

// The last OUTPUT_KEPT bytes of the memory file.
std::string last_words(int fd) {
  struct stat info {};
  if (fd < 0 || ::fstat(fd, &info) != 0) return "";
  off_t from = std::max<off_t>(0, info.st_size - OUTPUT_KEPT);
  std::string text(static_cast<size_t>(info.st_size - from), '\0');
  ssize_t got = ::pread(fd, text.data(), text.size(), from);
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

}  // namespace

bool start_detached(const std::vector<std::string>& argv, StartedProgram& started, std::string& why) {
  started = {};
  if (argv.empty() || argv[0].empty()) {
    why = "no program is named";
    return false;
  }
  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // The service blocks and ignores signals the program knows nothing of.
  sigset_t none;
  sigemptyset(&none);
  sigset_t all;
  sigemptyset(&all);
  for (int signal = 1; signal < SIGRTMIN; ++signal) {
    if (signal != SIGKILL && signal != SIGSTOP) sigaddset(&all, signal);
  }
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  // Its reasons reach the service's log (dup2 clears close-on-exec on the copy).
  started.errorOutput = ::memfd_create("console-stderr", MFD_CLOEXEC);
  if (started.errorOutput >= 0) {
    posix_spawn_file_actions_adddup2(&actions, started.errorOutput, 2);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  // Above all not the bus socket or a plug-in's files.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  int rc = posix_spawn(&started.pid, args[0], &actions, &attributes, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    close_all(started);
    why = std::strerror(rc);
    return false;
  }
  started.endFd = static_cast<int>(::syscall(SYS_pidfd_open, started.pid, 0));
  return true;
}

StartedPrograms::~StartedPrograms() {
  // Programs still running are left to run.
  for (Program& program : programs_) close_all(program.started);
}

void StartedPrograms::Add(const StartedProgram& program, std::string label) {
  programs_.push_back({program, std::move(label)});
}

void StartedPrograms::AppendPollFds(std::vector<pollfd>& fds) const {
  for (const Program& program : programs_) {
    if (program.started.endFd >= 0) fds.push_back({program.started.endFd, POLLIN, 0});
  }
}

void StartedPrograms::Collect(const Ended& ended) {
  std::erase_if(programs_, [&](Program& program) {
    int status = 0;
    pid_t done = ::waitpid(program.started.pid, &status, WNOHANG);
    if (done == 0 || (done < 0 && errno == EINTR)) return false;
    // ECHILD: reaped elsewhere; its status is unknown.
    if (ended && done == program.started.pid)
      ended(program.label, status, last_words(program.started.errorOutput));
    close_all(program.started);
    return true;
  });
}

std::string output_as_one_line(const std::string& text) {
  static const char* const HEX = "0123456789abcdef";
  std::string line;
  std::string current;
  auto end_line = [&] {
    while (!current.empty() && current.back() == ' ') current.pop_back();
    if (current.empty()) return;
    if (!line.empty()) line += " | ";
    line += current;
    current.clear();
  };
  for (unsigned char c : text) {
    if (c == '\n') {
      end_line();
    } else if (c == '\r') {
      // Part of a CR LF line end; one alone could only hide what precedes it.
    } else if (c == '\\') {
      current += "\\\\";
    } else if (c < 0x20 || c == 0x7f) {
      current += {'\\', 'x', HEX[c >> 4], HEX[c & 15]};
    } else {
      current += static_cast<char>(c);
    }
  }
  end_line();
  return line;
}

}  // namespace eventbus
