// The central policy monitor: one thread per subkey of the central-policy
// key that exists at start, each fetching its policy every 10 seconds.
#pragma once
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventbus/policy_fetch.h"
#include "eventbus/program_start.h"
#include "eventbus/stop_signal.h"

class CCentralPolicyMonitor {
 public:
  CCentralPolicyMonitor() = default;
  ~CCentralPolicyMonitor() { Stop(); }
  CCentralPolicyMonitor(const CCentralPolicyMonitor&) = delete;
  CCentralPolicyMonitor& operator=(const CCentralPolicyMonitor&) = delete;

  bool Init() { return true; }
  bool Start();
  bool StartThread(const std::string& path);
  // From the moment the service's stop is asked: every sleep, read and
  // transfer ends, nothing more is written and no console is started (a
  // write in progress finishes: the file is replaced whole or not at all).
  void RequestStop();
  // RequestStop, then waits for every thread to end.
  bool Stop();

  // Test seams: the fetch limits and the time between cycles.
  void SetLimits(const eventbus::FetchLimits& limits) { limits_ = limits; }
  void SetCycle(std::chrono::milliseconds cycle) { cycle_ = cycle; }
  size_t ThreadCount() const { return threads_.size(); }

 private:
  void URIMonitorThread(std::string path);
  // False when the stop came first. Consoles that end meanwhile are reported.
  bool SleepFor(std::chrono::milliseconds time, eventbus::StartedPrograms& consoles,
                const eventbus::StartedPrograms::Ended& ended);

  eventbus::FetchLimits limits_;
  std::chrono::milliseconds cycle_{10000};
  eventbus::StopSignal stop_;
  // Taken by RequestStop and around each console start, so that none starts after it.
  std::mutex startLock_;
  std::vector<std::thread> threads_;
};
