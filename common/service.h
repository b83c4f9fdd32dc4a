// Service control for the management side: stop a service after its
// dependents, start one and wait until it runs, restart the web service
// with its dependents in reverse order, tell whether a service runs. One
// implementation serves the site policy manager and, with other options,
// the file-monitor manager.
//
//   common::ServiceControl control(common::ServiceOptions::site_policy_manager(host, report));
//   std::string stopped;                          // Globals.gStoppedServices
//   uint32_t code = control.StopWebServices(stopped);
//   ...
//   control.StartWebServices(stopped);
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dispatch/dispatch_error.h"
#include "platform/scm/scm.h"

namespace common {

// Result codes of the stop and start procedures.
constexpr uint32_t SERVICE_DONE = 0;
constexpr uint32_t SERVICE_ALREADY_STOPPED = 1;
constexpr uint32_t SERVICE_FAILED = 999;
constexpr uint32_t SERVICE_TIMED_OUT = 240000;
constexpr uint32_t MONITOR_TIMED_OUT = 120000;
constexpr uint32_t WEB_SERVICE_LIMIT_MS = 240000;

// The wait's time: a millisecond tick counter that wraps at 2^32, and a sleep.
class ServiceClock {
 public:
  virtual ~ServiceClock() = default;
  virtual uint32_t tick() = 0;
  virtual void sleep(uint32_t ms) = 0;
};
ServiceClock& system_clock();

// A failure report: the error (its lastDllError carries the Win32 code) and
// the context text such as "SS: 001 - W3SVC".
using ServiceReport = std::function<void(const dispatch::DispatchError& error, std::string_view context)>;

struct ServiceOptions {
  std::function<void(std::string_view)> log;  // progress lines; empty: none are written
  ServiceReport report;                       // failures
  bool keepStoppedList = true;                // append stopped names to the caller's list
  bool reportPendingStopTimeout = true;       // "SS: 004 - "
  bool openFailureGivesWin32Code = false;     // StopService: the open's error instead of 999
  uint32_t stopTimeoutCode = SERVICE_TIMED_OUT;
  uint32_t startTimeoutCode = SERVICE_TIMED_OUT;
  ServiceClock* clock = &system_clock();

  // The site policy manager: progress to `log`, failures to `report` (ReportError).
  static ServiceOptions site_policy_manager(std::function<void(std::string_view)> log, ServiceReport report);
  // The file-monitor manager: no progress log and no list; each failure text
  // is built in the file-monitor form and written to `debugLog` only; a stop
  // times out with 120000, a start with 999; a failed open of the service to
  // stop gives its Win32 code. `systemText` gives the system's text of a code.
  static ServiceOptions file_monitor(std::function<void(std::string_view)> debugLog,
                                     std::function<std::string(uint32_t)> systemText);
};

// "ErrorCode: " code, CR LF, context, CR LF, "System error: " and the system's
// text of the code (or "System Error Code: " and the code when it has none).
std::string file_monitor_failure_text(uint32_t code, std::string_view context, const std::string& systemText);

// One tenth of the wait hint, rounded, held between 1000 and 5000 ms.
uint32_t poll_interval(uint32_t waitHintMs);

class ServiceControl {
 public:
  explicit ServiceControl(ServiceOptions options);

  // Stops W3SVC (after its dependents) within 240000 ms. `stopped` is emptied
  // first, then holds each stopped name followed by a zero, in stop order.
  // 999 after "SWS:OSCM" when the manager cannot be opened.
  uint32_t StopWebServices(std::string& stopped);
  // Starts the services of `stopped` from the last to the first (W3SVC
  // first), or, when it is empty, W3SVC and then its dependents. Empties it.
  uint32_t StartWebServices(std::string& stopped);
  // 0 stopped by this call, 1 already stopped, 999 failure, the timeout code,
  // or the Win32 code of a refused stop; 1059 when a dependent is met again
  // along the chain of services being stopped.
  uint32_t StopService(SC_HANDLE manager, const std::string& name, uint32_t limitMs,
                       std::string* stopped = nullptr);
  // 0 once the service runs (also when it ran already); 999 when it cannot be
  // opened, queried or started, or ends in any state but running (reported
  // "SSBN: 006 - " with its exit code); the timeout code.
  uint32_t StartServiceByName(SC_HANDLE manager, const std::string& name, uint32_t limitMs);
  // The dependents' names, each followed by a zero, first the one started last.
  std::string GetDependentServices(SC_HANDLE manager, const std::string& name);
  bool IsServiceRunning(const std::string& name);

 private:
  uint32_t stop(SC_HANDLE manager, const std::string& name, uint32_t limitMs, std::string* stopped,
                std::vector<std::string>& chain);
  void log(std::string_view text) const;
  void report(uint32_t win32Code, std::string_view context) const;
  uint32_t elapsed_since(uint32_t start) const;
  // Sleeps `interval`, but never past `limit` since `start`.
  void wait(uint32_t interval, uint32_t start, uint32_t limitMs) const;

  ServiceOptions options_;
};

}  // namespace common
