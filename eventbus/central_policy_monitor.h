// The central policy monitor: one thread per subkey of the central-policy
// key that exists at start, each fetching its policy every 10 seconds.
#pragma once
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventbus/policy_fetch.h"

class CCentralPolicyMonitor {
 public:
  CCentralPolicyMonitor() = default;
  ~CCentralPolicyMonitor() { Stop(); }
  CCentralPolicyMonitor(const CCentralPolicyMonitor&) = delete;
  CCentralPolicyMonitor& operator=(const CCentralPolicyMonitor&) = delete;

  bool Init() { return true; }
  bool Start();
  bool StartThread(const std::string& path);
  // Ends every thread: sleeps and transfers are interrupted, a write in
  // progress finishes (the file is replaced whole or not at all).
  bool Stop();

  // Test seams: the fetch limits and the time between cycles.
  void SetLimits(const eventbus::FetchLimits& limits) { limits_ = limits; }
  void SetCycle(std::chrono::milliseconds cycle) { cycle_ = cycle; }
  size_t ThreadCount() const { return threads_.size(); }

 private:
  void URIMonitorThread(std::string path);
  bool SleepFor(std::chrono::milliseconds time);

  eventbus::FetchLimits limits_;
  std::chrono::milliseconds cycle_{10000};
  std::atomic<bool> stopping_{false};
  std::mutex lock_;
  std::condition_variable wake_;
  std::vector<std::thread> threads_;
};
