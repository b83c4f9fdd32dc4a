// vg-scm-shim NAME: runs one service's program for the SCM. It records the
// program's pid, turns its ready and status reports into the service state,
// forwards SIGTERM, hands control codes to the program's handler, and records
// STOPPED with the exit code when the program ends.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <sstream>
#include <string>
#include <vector>

#include "platform/scm/channel.h"
#include "platform/scm/launch.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_config.h"
#include "platform/scm/service_state.h"

using namespace platform::scm;

namespace {

// Runs one program as a child and keeps the service's state file in step with it from launch to
// exit. After setting up signals, log and socket pair, main forks the program and then polls three
// sources: signals, the program's channel and a control socket. The program's reports reach the
// file through on_program_message and update_state; control requests go from on_caller to the
// program, and their callers queue until it acknowledges. Once the child has ended, main drains
// the remaining reports before ending_of picks the exit code, and record_stopped writes it last.
std::string serviceName;

void note(const std::string& line) {
  std::fprintf(stderr, "vg-scm-shim %s: %s\n", serviceName.c_str(), line.c_str());
  std::fflush(stderr);
}

// Records the end of the service; the shim's own fields are cleared so the
// state no longer names a process.
void record_stopped(DWORD win32ExitCode, DWORD specificExitCode) {
  StateLock lock;
  if (!lock.held()) {
    note("the stopped state could not be written: scm/.lock was not taken");
    return;
  }
  // Only startedAt is carried over, so the start order outlives the stop; the fresh RunState also
  // drops stopRequested and hasHandler.
  RunState state = recorded_state(serviceName);
  RunState stopped;
  stopped.win32ExitCode = win32ExitCode;
  stopped.specificExitCode = specificExitCode;
  stopped.startedAt = state.startedAt;
  if (!save_state(serviceName, stopped)) note("the stopped state could not be written");
  // Runs under the same lock and after the save, since it may delete the state file just written.
  finish_stop(serviceName);
}

// Reads, changes and saves under one lock, so an edit by another lock holder is not overwritten
// with old values. When the lock is not taken, change is never called, and variables it would set
// keep their earlier values.
template <typename Change>
void update_state(Change change) {
  StateLock lock;
  if (!lock.held()) {
    note("the state could not be written: scm/.lock was not taken");
    return;
  }
  RunState state = recorded_state(serviceName);
  change(state);
  if (!save_state(serviceName, state)) note("the state could not be written");
}

// The program's own account of its end, held in memory until the process has really exited.
// ending_of prefers it to the wait status, except after a crash.
struct Reported {
  bool stopped = false;
  DWORD win32ExitCode = 0;
  DWORD specificExitCode = 0;
};

// One message from the program.
void on_program_message(const std::string& message, Reported& reported, std::deque<int>& waitingCallers) {
  std::istringstream words(message);
  std::string verb;
  words >> verb;
  if (verb == "running") {
    update_state([](RunState& state) {
      // Only a pending start may become RUNNING; a repeated report, or one that crosses a stop,
      // changes nothing.
      if (state.stopRequested || state.state != SERVICE_START_PENDING) return;
      state.state = SERVICE_RUNNING;
      state.controlsAccepted = SERVICE_ACCEPT_STOP;
      state.waitHint = 0;
      state.checkPoint = 0;
    });
  } else if (verb == "handler") {
    update_state([](RunState& state) { state.hasHandler = true; });
  } else if (verb == "status") {
    // Six numbers in the order state, controls, win32 exit, specific exit, checkpoint, wait hint,
    // as in "status 4 1 0 0 0 0". With fewer, the stream fails and the whole report is dropped.
    DWORD values[6] = {};
    for (DWORD& value : values) words >> value;
    if (!words || values[0] < SERVICE_STOPPED || values[0] > 7) {
      note("ignored a malformed status report: " + message);
      return;
    }
    if (values[0] == SERVICE_STOPPED) reported = {true, values[2], values[3]};
    update_state([&](RunState& state) {
      // Pause states (5-7) are not kept: the service is still active.
      DWORD next = values[0] > SERVICE_RUNNING ? SERVICE_RUNNING : values[0];
      // STOPPED is not written here because the process is still alive; record_stopped does that
      // after the exit. For example, with a stop requested a report of 4 or 6 leaves STOP_PENDING
      // in place, while a report of 3 is stored. The other five values are copied in each case.
      if (!(next == SERVICE_RUNNING && state.stopRequested) && next != SERVICE_STOPPED) state.state = next;
      state.controlsAccepted = values[1];
      state.win32ExitCode = values[2];
      state.specificExitCode = values[3];
      state.checkPoint = values[4];
      state.waitHint = values[5];
    });
  } else if (verb == "ack") {
    // An ack carries no caller id, so it answers the one that has waited longest. This relies on
    // the program acknowledging requests in the order they were sent.
    if (!waitingCallers.empty()) {
      send_message(waitingCallers.front(), "ok");
      ::close(waitingCallers.front());
      waitingCallers.pop_front();
    }
  } else {
    note("ignored an unknown report: " + message);
  }
}

struct Ending {
  DWORD win32ExitCode = 0;
  DWORD specificExitCode = 0;
  std::string text;  // for the shim's log
};

// How the program ended, from its wait status and what it reported. A signal
// other than the stop's own SIGTERM is a crash even after a STOPPED report
// (the end of a stop can still fault), so it never reads as a clean exit.
Ending ending_of(int status, bool stopSent, const Reported& reported) {
  Ending ending;
  // If neither branch applies, both codes stay 0: a program that dies of the stop's SIGTERM
  // without reporting counts as a normal stop.
  if (reported.stopped) {
    ending.win32ExitCode = reported.win32ExitCode;
    ending.specificExitCode = reported.specificExitCode;
  } else if (WIFEXITED(status)) {
    ending.win32ExitCode = static_cast<DWORD>(WEXITSTATUS(status));
  }
  const bool signalled = WIFSIGNALED(status);
  const int signal = signalled ? WTERMSIG(status) : 0;
  // SIGSEGV after a STOPPED report with code 0 gives 1067, and so does a SIGTERM that did not
  // follow a stop through this shim. The specific code is cleared because it belonged to the
  // overruled report.
  if (signalled && !(signal == SIGTERM && stopSent)) {
    ending.win32ExitCode = ERROR_PROCESS_ABORTED;
    ending.specificExitCode = 0;
  }
  if (!signalled) {
    ending.text = "the program ended; exit code " + std::to_string(ending.win32ExitCode);
    return ending;
  }
  // Returns null for a signal without a name; the text then gives the number alone.
  const char* abbreviation = sigabbrev_np(signal);
  ending.text = "the program ended on signal " + std::to_string(signal) +
                (abbreviation != nullptr ? std::string(" (SIG") + abbreviation + ")" : std::string());
  if (reported.stopped)
    ending.text += " after it had reported STOPPED with exit code " + std::to_string(reported.win32ExitCode);
  ending.text += "; exit code " + std::to_string(ending.win32ExitCode);
  return ending;
}

// One caller of ControlService.
void on_caller(int listener, int channel, std::deque<int>& waitingCallers) {
  int caller = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (caller < 0) return;
  std::string request;
  if (!receive_message(caller, request, 1000) || !request.starts_with("control ")) {
    ::close(caller);
    return;
  }
  bool hasHandler;
  {
    // Scoped so the lock is released before messages are sent. A lock that was not taken counts as
    // no handler, and the caller gets an error.
    StateLock lock;
    hasHandler = lock.held() && recorded_state(serviceName).hasHandler;
  }
  if (!hasHandler || channel < 0 || !send_message(channel, request)) {
    send_message(caller, "error " + std::to_string(ERROR_INVALID_SERVICE_CONTROL));
    ::close(caller);
    return;
  }
  waitingCallers.push_back(caller);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0) {
    std::fputs("usage: vg-scm-shim NAME (started by the service control manager)\n",
               argc == 2 ? stdout : stderr);
    return argc == 2 ? 0 : 2;
  }
  serviceName = argv[1];
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGCHLD);
  // Blocked before the fork so that neither signal is lost or takes its default action: a SIGTERM
  // during setup stays pending until the signalfd is read in the loop.
  sigprocmask(SIG_BLOCK, &signals, nullptr);
  // Writing to a peer that has gone then returns an error instead of killing the shim.
  signal(SIGPIPE, SIG_IGN);

  std::error_code ec;
  std::filesystem::create_directories(log_file(serviceName).parent_path(), ec);
  // The program inherits the log through descriptors 1 and 2, since dup2 does not copy the
  // close-on-exec flag; log itself does not leak. Appending keeps the output of earlier runs.
  int log = ::open(log_file(serviceName).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log >= 0) {
    ::dup2(log, 1);
    ::dup2(log, 2);
    ::close(log);
  }

  ServiceConfig config;
  auto words = read_service_config(serviceName, config) == ERROR_SUCCESS ? split_image_path(config.imagePath)
                                                                         : std::nullopt;
  if (!words) {
    note("no program to run");
    record_stopped(ERROR_FILE_NOT_FOUND, 0);
    return 1;
  }
  int pair[2];
  int execPipe[2];
  // SOCK_SEQPACKET keeps message boundaries, so one receive is one report. The pair is made
  // without close-on-exec because pair[1] must survive execve; execPipe has the flag because its
  // closing signals a successful exec.
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, pair) != 0 || ::pipe2(execPipe, O_CLOEXEC) != 0) {
    note("no channel for the program");
    record_stopped(ERROR_NOT_ENOUGH_MEMORY, 0);
    return 1;
  }
  ::fcntl(pair[0], F_SETFD, FD_CLOEXEC);
  std::vector<std::string> environment = service_environment();
  environment.push_back(std::string(READY_VARIABLE) + "=" + std::to_string(pair[1]));
  // args and envp point into the strings of words and environment, so neither vector may change
  // between here and execve.
  std::vector<char*> args;
  for (std::string& word : *words) args.push_back(word.data());
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);

  pid_t self = ::getpid();
  pid_t program = ::fork();
  if (program == 0) {
    // The program ends with its shim, so no service runs unsupervised.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // Had the shim died between fork and prctl, the death signal would never come; a changed
    // parent pid reveals that.
    if (::getppid() != self) ::_exit(1);
    // Blocked and ignored signals survive execve. Without this reset the program would start with
    // SIGTERM blocked and a stop could not reach it.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    if (::chdir("/") != 0) ::_exit(1);
    ::execve(args[0], args.data(), envp.data());
    int error = errno;
    ssize_t ignored = ::write(execPipe[1], &error, sizeof error);
    (void)ignored;
    ::_exit(127);
  }
  ::close(pair[1]);
  ::close(execPipe[1]);
  int execError = 0;
  // The read blocks until the child's end of the pipe closes. A successful execve closes it and
  // gives 0 bytes; a failed one sends errno first, which gives sizeof(int) bytes. The shim's own
  // write end must already be closed, or the read would never return.
  bool execFailed = program < 0 || ::read(execPipe[0], &execError, sizeof execError) == sizeof execError;
  ::close(execPipe[0]);
  if (execFailed) {
    note(std::string("the program could not be started: ") + std::strerror(program < 0 ? errno : execError));
    if (program > 0) ::waitpid(program, nullptr, 0);
    record_stopped(execError == EACCES ? ERROR_ACCESS_DENIED : ERROR_FILE_NOT_FOUND, 0);
    return 1;
  }

  bool mine = true;
  // Ownership is checked and the program's pid stored in one locked update, so the record cannot
  // change hands between the two.
  update_state([&](RunState& state) {
    if (state.shimPid != self) {  // the starter gave up on this shim
      mine = false;
      return;
    }
    state.programPid = program;
    if (config.readyOnLaunch && !state.stopRequested) {
      state.state = SERVICE_RUNNING;
      state.controlsAccepted = SERVICE_ACCEPT_STOP;
      state.waitHint = 0;
    }
  });
  // The record now belongs to someone else, so the shim ends its program and leaves without
  // record_stopped, which would overwrite that record.
  if (!mine) {
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);
    return 1;
  }

  int signalFd = ::signalfd(-1, &signals, SFD_CLOEXEC);
  int listener = listen_control_socket(control_socket_name(self, process_start_time(self)));
  if (listener < 0) note("no control socket: control codes will not reach the program");
  int channel = pair[0];
  std::deque<int> waitingCallers;
  Reported reported;
  bool stopSent = false;
  int status = 0;
  for (;;) {
    // poll skips negative descriptors, so a channel set to -1 or a listener that failed just stays
    // silent.
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {channel, POLLIN, 0}, {listener, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0 && errno != EINTR) break;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == sizeof info && info.ssi_signo == SIGTERM) {
        stopSent = true;
        update_state([](RunState& state) {
          // A stop that is already recorded keeps its state and wait hint; the program gets
          // SIGTERM either way.
          if (state.state != SERVICE_STOPPED && !state.stopRequested) {
            state.state = SERVICE_STOP_PENDING;
            state.stopRequested = true;
          }
        });
        ::kill(program, SIGTERM);
      }
      // Tried after either signal, not just SIGCHLD: both may be pending at once, and WNOHANG
      // makes a try too early harmless.
      if (::waitpid(program, &status, WNOHANG) == program) break;
    }
    // A hangup counts as well, because it is reported on each poll: unless the failed receive set
    // channel to -1, the loop would spin.
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::string message;
      if (receive_message(channel, message, 0)) {
        on_program_message(message, reported, waitingCallers);
      } else {
        channel = -1;  // the program closed its end; its exit follows
      }
    }
    if (fds[2].revents & POLLIN) on_caller(listener, channel, waitingCallers);
  }
  // Reports the program made just before it ended (its final status) still count.
  for (std::string message; channel >= 0 && receive_message(channel, message, 0);)
    on_program_message(message, reported, waitingCallers);
  for (int caller : waitingCallers) {
    send_message(caller, "error " + std::to_string(ERROR_SERVICE_NOT_ACTIVE));
    ::close(caller);
  }
  if (listener >= 0) ::close(listener);

  const Ending ending = ending_of(status, stopSent, reported);
  note(ending.text);
  // Written only after the program has been reaped, so a STOPPED recorded here means that its
  // process is gone.
  record_stopped(ending.win32ExitCode, ending.specificExitCode);
  return 0;
}
