// The foreground dispatcher.
#include "eventbus/foreground.h"

#include <csignal>
#include <ctime>
#include <thread>

namespace eventbus {
namespace {

// Stop signals are taken synchronously: run_foreground polls for them on the calling thread while
// ServiceMain runs on another, so block_stop_signals must come first or a signal's default action
// would end the process.
class ForegroundController : public ServiceController {
 public:
  bool RegisterHandler() override { return true; }
  void ReportStatus(const ServiceStatusRecord&) override {}
};

sigset_t stop_signals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_signals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  std::signal(SIGPIPE, SIG_IGN);
}

void run_foreground(CServiceBase& service) {
  ForegroundController controller;
  std::atomic<bool> ended{false};
  std::thread serviceMain([&] {
    service.ServiceMain(controller);
    ended.store(true);
  });
  sigset_t set = stop_signals();
  while (!ended.load()) {
    // The 100 ms limit lets the loop notice that ServiceMain has returned without a signal; a
    // timeout gives -1, which matches neither stop signal.
    timespec wait{0, 100 * 1000 * 1000};
    int signal = sigtimedwait(&set, nullptr, &wait);
    if (signal == SIGTERM || signal == SIGINT) service.ControlHandler(1);
  }
  serviceMain.join();
}

}  // namespace eventbus
