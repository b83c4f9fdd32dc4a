// One central-policy subkey's monitor: the cycle that reads its values,
// fetches the policy, writes changed content and starts the console.
#pragma once
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace eventbus {

inline constexpr const char* CENTRAL_POLICY_KEY = "SOFTWARE\\Norvane\\CentralPolicy";
inline constexpr std::chrono::milliseconds MONITOR_CYCLE{10000};

// What one cycle does to the world; the monitor thread gives the real steps,
// tests their own.
struct MonitorSteps {
  std::function<bool(std::chrono::milliseconds)> sleep;  // false: the monitor is stopping
  std::function<bool(const std::string& uri, std::string& text)> fetch;
  std::function<bool(const std::string& path, const std::string& text)> write;
  std::function<bool(const std::vector<std::string>& argv)> start;
};

// "Enabled": on when the text starts with a decimal number that is not 0.
bool monitoring_enabled(const std::string& value);

class UriMonitor {
 public:
  UriMonitor(std::string keyPath, MonitorSteps steps, std::chrono::milliseconds cycle = MONITOR_CYCLE)
      : keyPath_(std::move(keyPath)), steps_(std::move(steps)), cycle_(cycle) {}
  // One cycle with its closing sleep; false when the monitor is to end.
  bool Cycle();
  void Run() {
    while (Cycle()) {
    }
  }

 private:
  bool Sleep(bool force);

  std::string keyPath_;
  MonitorSteps steps_;
  std::chrono::milliseconds cycle_;
  std::string lastUri_;
  std::string previous_;
  bool force_ = true;
};

}  // namespace eventbus
