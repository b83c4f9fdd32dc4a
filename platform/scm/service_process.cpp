// The service program's side: the control dispatcher, the handler and the
// status reports, all over the channel the shim handed down.
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "platform/scm/channel.h"
#include "platform/scm/scm.h"

// Runs a service program's conversation with its shim over one inherited socket. The dispatcher
// puts the service's main function on a second thread and keeps the calling thread for a loop that
// waits on SIGTERM, the socket and an eventfd. Handler registration and status reports send
// messages up the socket, set fields in the shared DispatcherState under its mutex and then wake
// the loop. The loop ends once a stopped status has been sent or the main function has returned.
struct SERVICE_STATUS_HANDLE__ {
  int unused;
};

namespace {

using platform::scm::READY_VARIABLE;

// Only its address matters: it is the one valid status handle in the process, and nothing has to
// be freed.
SERVICE_STATUS_HANDLE__ theStatusHandle;

struct DispatcherState {
  std::mutex lock;
  LPHANDLER_FUNCTION handler = nullptr;
  bool stoppedReported = false;
  bool mainReturned = false;
  int wake = -1;  // eventfd: the dispatcher looks at the flags again
};
DispatcherState dispatcher;

// The inherited channel socket, or -1 in a process the SCM did not start.
int channel_fd() {
  const char* text = std::getenv(READY_VARIABLE);
  if (text == nullptr || *text == '\0') return -1;
  char* end = nullptr;
  long fd = std::strtol(text, &end, 10);
  // Accepts a whole number from 3 up, so "12x" and the standard streams are refused. The socket
  // type check then catches a variable that names a closed or unrelated descriptor.
  if (*end != '\0' || fd < 3 || fd > 65535) return -1;
  int type = 0;
  socklen_t length = sizeof type;
  if (::getsockopt(static_cast<int>(fd), SOL_SOCKET, SO_TYPE, &type, &length) != 0 || type != SOCK_SEQPACKET)
    return -1;
  return static_cast<int>(fd);
}

// Does nothing before the dispatcher has made its eventfd; no wake is lost, since the loop reads
// the flags before its first poll.
void wake_dispatcher() {
  if (dispatcher.wake >= 0) {
    uint64_t one = 1;
    ssize_t ignored = ::write(dispatcher.wake, &one, sizeof one);
    (void)ignored;
  }
}

void call_handler(DWORD control) {
  LPHANDLER_FUNCTION handler;
  {
    std::lock_guard guard(dispatcher.lock);
    // Copied under the lock but called outside it: a handler that reports SERVICE_STOPPED takes
    // this same mutex in SetServiceStatus and would deadlock.
    handler = dispatcher.handler;
  }
  if (handler != nullptr) handler(control);
}

}  // namespace

namespace platform::scm {

bool report_running() {
  int fd = channel_fd();
  return fd >= 0 && send_message(fd, "running");
}

}  // namespace platform::scm

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(const char* name, LPHANDLER_FUNCTION handler) {
  int fd = channel_fd();
  if (fd < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  if (name == nullptr || handler == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  {
    std::lock_guard guard(dispatcher.lock);
    // Stored before the shim is told, so a control sent in reply to the message already finds the
    // handler.
    dispatcher.handler = handler;
  }
  if (!platform::scm::send_message(fd, "handler")) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return nullptr;
  }
  // A stop that arrived before there was a handler is being held by the loop, which can now
  // deliver it.
  wake_dispatcher();
  return &theStatusHandle;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, const SERVICE_STATUS* status) {
  if (handle != &theStatusHandle) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status == nullptr || status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > 7) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  int fd = channel_fd();
  // Six numbers in fixed order after the word; a running service that accepts stop sends "status 4
  // 1 0 0 0 0".
  std::string message = "status " + std::to_string(status->dwCurrentState) + " " +
                        std::to_string(status->dwControlsAccepted) + " " +
                        std::to_string(status->dwWin32ExitCode) + " " +
                        std::to_string(status->dwServiceSpecificExitCode) + " " +
                        std::to_string(status->dwCheckPoint) + " " + std::to_string(status->dwWaitHint);
  if (fd < 0 || !platform::scm::send_message(fd, message)) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  // Set only after the message has gone out; otherwise the dispatcher could return, and the
  // program exit, before the final status was sent.
  if (status->dwCurrentState == SERVICE_STOPPED) {
    std::lock_guard guard(dispatcher.lock);
    dispatcher.stoppedReported = true;
  }
  wake_dispatcher();
  return TRUE;
}

// Blocks until the service is done, and runs only the first entry of the table.
BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* table) {
  int fd = channel_fd();
  if (fd < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  if (table == nullptr || table[0].lpServiceName == nullptr || table[0].lpServiceProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Stop arrives as SIGTERM; every thread started from here on leaves it to
  // this one.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  // Must come before the thread is created, because threads inherit the mask. An unblocked SIGTERM
  // would take its normal action instead of waiting in the signalfd.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  int signalFd = ::signalfd(-1, &stop, SFD_CLOEXEC);
  dispatcher.wake = ::eventfd(0, EFD_CLOEXEC);
  if (signalFd < 0 || dispatcher.wake < 0) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }

  std::string name = table[0].lpServiceName;
  LPSERVICE_MAIN_FUNCTIONA serviceMain = table[0].lpServiceProc;
  // The lambda owns a copy of the name and is mutable because argv needs writable characters.
  // Returning from the main function ends the loop even if no stopped status was reported.
  std::thread mainThread([name, serviceMain]() mutable {
    char* argv[] = {name.data(), nullptr};
    serviceMain(1, argv);
    {
      std::lock_guard guard(dispatcher.lock);
      dispatcher.mainReturned = true;
    }
    wake_dispatcher();
  });

  bool stopPending = false;
  int channel = fd;
  for (;;) {
    bool hasHandler;
    {
      std::lock_guard guard(dispatcher.lock);
      if (dispatcher.stoppedReported || dispatcher.mainReturned) break;
      hasHandler = dispatcher.handler != nullptr;
    }
    // A stop waits here until a handler exists. After the call the flags are read again, since the
    // handler may have reported the service stopped.
    if (stopPending && hasHandler) {
      stopPending = false;
      call_handler(SERVICE_CONTROL_STOP);
      continue;
    }
    pollfd fds[3] = {{signalFd, POLLIN, 0}, {channel, POLLIN, 0}, {dispatcher.wake, POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) continue;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      if (::read(signalFd, &info, sizeof info) == sizeof info) stopPending = true;
    }
    if (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      std::string message;
      if (!platform::scm::receive_message(channel, message, 0)) {
        // poll skips negative descriptors; left in place, the hung-up socket would make every poll
        // return at once.
        channel = -1;  // the shim is gone; stop still arrives as a signal
      } else if (message.starts_with("control ")) {
        // "control 130" is cut after eight characters to 130 and answered with "ack 130". The
        // answer goes out only when the handler returns, so a slow handler delays it.
        DWORD control = static_cast<DWORD>(std::strtoul(message.c_str() + 8, nullptr, 10));
        call_handler(control);
        platform::scm::send_message(fd, "ack " + std::to_string(control));
      }
    }
    if (fds[2].revents & POLLIN) {
      uint64_t count = 0;
      // Reading resets the counter to zero; without it poll would keep returning immediately.
      ssize_t ignored = ::read(dispatcher.wake, &count, sizeof count);
      (void)ignored;
    }
  }
  // Waits for the main function even after a stopped status, so the dispatcher returns only when
  // that thread has finished.
  mainThread.join();
  ::close(signalFd);
  return TRUE;
}
