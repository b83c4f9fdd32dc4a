// vg-test-service: a service program for tests of the SCM and its callers.
//   --ready-after MS       report ready after MS milliseconds (default 0)
//   --no-report            never report ready
//   --ignore-term          ignore SIGTERM (a stop that never ends)
//   --exit-after MS CODE   exit with CODE after MS milliseconds
//   --dispatcher [CODE]    run under the service control dispatcher: stop is
//                          reported STOPPED with Win32 exit code CODE (default
//                          0); control codes are appended to
//                          <sysroot>/testservice/controls.log
//   --signal-after-stop SIG  under the dispatcher: end on signal SIG just
//                          after reporting STOPPED (a stop that crashes)
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "platform/scm/scm.h"
#include "platform/sysroot.h"

namespace {

long readyAfter = 0;
bool noReport = false;
bool ignoreTerm = false;
long exitAfter = -1;
int exitCode = 0;
DWORD stopCode = 0;
int signalAfterStop = 0;

volatile sig_atomic_t terminated = 0;

void on_term(int) { terminated = 1; }

void say(const char* line) {
  std::printf("%s\n", line);
  std::fflush(stdout);
}

// Sleeps in small steps; returns early when a stop arrived.
void wait_ms(long ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end && !terminated)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

int run_plain() {
  if (ignoreTerm) {
    signal(SIGTERM, SIG_IGN);
  } else {
    signal(SIGTERM, on_term);
  }
  auto start = std::chrono::steady_clock::now();
  wait_ms(readyAfter);
  if (!noReport && !terminated) {
    say(platform::scm::report_running() ? "ready" : "ready (not reported: not started by the SCM)");
  }
  for (;;) {
    if (terminated) {
      say("stopping");
      return 0;
    }
    if (exitAfter >= 0 && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(exitAfter)) {
      say("exiting");
      return exitCode;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SERVICE_STATUS_HANDLE statusHandle = nullptr;
volatile sig_atomic_t stopAsked = 0;

void report(DWORD state, DWORD win32 = 0) {
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, state, SERVICE_ACCEPT_STOP, win32, 0, 0, 0};
  SetServiceStatus(statusHandle, &status);
}

void handler(DWORD control) {
  if (control == SERVICE_CONTROL_STOP) {
    report(SERVICE_STOP_PENDING);
    stopAsked = 1;
    return;
  }
  std::ofstream out(platform::system_root() / "testservice" / "controls.log", std::ios::app);
  out << control << "\n";
}

void service_main(DWORD, char** argv) {
  statusHandle = RegisterServiceCtrlHandlerA(argv[0], handler);
  if (statusHandle == nullptr) return;
  report(SERVICE_START_PENDING);
  wait_ms(readyAfter);
  if (!noReport) report(SERVICE_RUNNING);
  while (!stopAsked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  report(SERVICE_STOPPED, stopCode);
  if (signalAfterStop != 0) {
    rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    signal(signalAfterStop, SIG_DFL);  // past any handler a sanitizer installed
    raise(signalAfterStop);
  }
}

}  // namespace

int main(int argc, char** argv) {
  bool dispatcher = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--ready-after" && i + 1 < argc) {
      readyAfter = std::atol(argv[++i]);
    } else if (arg == "--no-report") {
      noReport = true;
    } else if (arg == "--ignore-term") {
      ignoreTerm = true;
    } else if (arg == "--exit-after" && i + 2 < argc) {
      exitAfter = std::atol(argv[++i]);
      exitCode = std::atoi(argv[++i]);
    } else if (arg == "--signal-after-stop" && i + 1 < argc) {
      signalAfterStop = std::atoi(argv[++i]);
    } else if (arg == "--dispatcher") {
      dispatcher = true;
      if (i + 1 < argc && argv[i + 1][0] != '-')
        stopCode = static_cast<DWORD>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      std::fprintf(stderr, "vg-test-service: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  if (!dispatcher) return run_plain();
  std::error_code ec;
  std::filesystem::create_directories(platform::system_root() / "testservice", ec);
  SERVICE_TABLE_ENTRYA table[] = {{"vg-test-service", service_main}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    std::fprintf(stderr, "vg-test-service: no dispatcher: error %u\n", GetLastError());
    return static_cast<int>(GetLastError());
  }
  return static_cast<int>(stopCode);
}
