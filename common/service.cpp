// Service control through the service control manager: stop after the
// dependents, start and wait, restart the web services.
#include "common/service.h"

#include <strings.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/dispatch/raise.h"

namespace common {
namespace {

// Stops, starts and queries services, with status polling bounded by a time limit. StopWebServices
// walks down the dependents through the recursive stop and collects the names it stopped, each
// ended by a NUL, dependents ahead of the service they need. StartWebServices takes that list and
// walks it backwards, so a service runs before its dependents are started. Options supply the
// clock, the log and report callbacks and the timeout codes, which lets two products share the
// same steps with different results. Failures go to the report callback and come back as a code.
constexpr DWORD STOP_ACCESS = 0x3C;   // query status, enumerate dependents, start, stop
constexpr DWORD START_ACCESS = 0x14;  // query status, start
constexpr const char* WEB_SERVICE = "W3SVC";
constexpr const char* WEB_SERVICE_KEY = "w3svc";

class SystemClock : public ServiceClock {
 public:
  uint32_t tick() override {
    // The monotonic clock is unaffected by changes to the system time, which could otherwise
    // stretch or cut short a wait.
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The cast drops the high bits, so the tick wraps to 0 after about 49.7 days; elapsed_since
    // copes with that.
    return static_cast<uint32_t>(static_cast<uint64_t>(now.tv_sec) * 1000u +
                                 static_cast<uint64_t>(now.tv_nsec) / 1000000u);
  }
  void sleep(uint32_t ms) override { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
};

// Closes a handle on every path.
class Handle {
 public:
  explicit Handle(SC_HANDLE handle) : handle_(handle) {}
  ~Handle() {
    // A failed open leaves a null handle, which must not be passed to the close call.
    if (handle_ != nullptr) CloseServiceHandle(handle_);
  }
  // Copying is disabled because two owners would close the same handle twice.
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  SC_HANDLE get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

 private:
  SC_HANDLE handle_;
};

}  // namespace

ServiceClock& system_clock() {
  // Created on first use and then shared; it has no fields, so callers cannot disturb one another.
  static SystemClock clock;
  return clock;
}

ServiceOptions ServiceOptions::site_policy_manager(std::function<void(std::string_view)> log,
                                                   ServiceReport report) {
  // Sets the two callbacks and leaves the remaining options at the defaults of ServiceOptions.
  ServiceOptions options;
  options.log = std::move(log);
  options.report = std::move(report);
  return options;
}

ServiceOptions ServiceOptions::file_monitor(std::function<void(std::string_view)> debugLog,
                                            std::function<std::string(uint32_t)> systemText) {
  ServiceOptions options;
  options.report = [debugLog = std::move(debugLog), systemText = std::move(systemText)](
                       const dispatch::DispatchError& error, std::string_view context) {
    // The Win32 code wins when there is one. With lastDllError 5 the code is 5; with lastDllError
    // 0 and number 429 it is 429.
    uint32_t code = error.lastDllError != 0 ? error.lastDllError : static_cast<uint32_t>(error.number);
    debugLog(file_monitor_failure_text(code, context, systemText(code)));
  };
  // With no list kept, stop appends no names, and a StartWebServices call given that empty list
  // works out the dependents itself.
  options.keepStoppedList = false;
  options.reportPendingStopTimeout = false;
  options.openFailureGivesWin32Code = true;
  options.stopTimeoutCode = MONITOR_TIMED_OUT;
  options.startTimeoutCode = SERVICE_FAILED;
  return options;
}

std::string file_monitor_failure_text(uint32_t code, std::string_view context,
                                      const std::string& systemText) {
  std::string text = "ErrorCode: " + std::to_string(code) + "\r\n" + std::string(context) + "\r\n";
  // Trailing line breaks are trimmed so the message ends on its text. Code 5 with system text
  // "Access is denied.\r\n" ends in "System error: Access is denied."; if nothing remains after
  // trimming, the code is repeated instead.
  std::string system = systemText;
  while (!system.empty() && (system.back() == '\n' || system.back() == '\r')) system.pop_back();
  return text + (system.empty() ? "System Error Code: " + std::to_string(code) : "System error: " + system);
}

uint32_t poll_interval(uint32_t waitHintMs) {
  // Rounded to the nearest integer, a half to even, as the conversion does.
  uint32_t tenth = waitHintMs / 10;
  uint32_t rest = waitHintMs % 10;
  // A hint of 10005 has tenth 1000 and rest 5, and stays at 1000 because 1000 is even; 10015 has
  // tenth 1001 and goes up to 1002.
  if (rest > 5 || (rest == 5 && tenth % 2 == 1)) ++tenth;
  // A hint of 0 gives 1000 ms and one of 60000 gives 5000 ms, so polling neither spins nor sleeps
  // too long.
  return std::clamp<uint32_t>(tenth, 1000, 5000);
}

ServiceControl::ServiceControl(ServiceOptions options) : options_(std::move(options)) {}

void ServiceControl::log(std::string_view text) const {
  // Calling an empty std::function throws, so an unset callback has to be checked first.
  if (options_.log) options_.log(text);
}

void ServiceControl::report(uint32_t win32Code, std::string_view context) const {
  // The code travels as lastDllError with number 0, the form in which the file monitor's reporter
  // picks it up. A timeout is reported with code 0.
  if (options_.report) options_.report(dispatch::DispatchError{0, "", win32Code}, context);
}

// Unsigned subtraction stays right across one wrap of the tick: start 0xFFFFFF00 and now 0x100
// give 512 ms.
uint32_t ServiceControl::elapsed_since(uint32_t start) const { return options_.clock->tick() - start; }

void ServiceControl::wait(uint32_t interval, uint32_t start, uint32_t limitMs) const {
  uint32_t elapsed = elapsed_since(start);
  // The sleep is cut to end 1 ms past the limit, so the caller's "greater than" test can succeed
  // right afterwards. With a limit of 60000, 58000 elapsed and an interval of 5000, it sleeps 2001
  // ms.
  uint32_t left = elapsed >= limitMs ? 1 : limitMs - elapsed + 1;
  options_.clock->sleep(std::min(interval, left));
}

uint32_t ServiceControl::StopWebServices(std::string& stopped) {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    report(GetLastError(), "SWS:OSCM");
    return SERVICE_FAILED;
  }
  uint32_t code = SERVICE_FAILED;
  dispatch::DispatchError failed = dispatch::attempt([&] {
    // Cleared after the manager has opened, so an open failure leaves the caller's list untouched.
    // If a later stop fails, the list still holds the services stopped until then, ready for
    // StartWebServices.
    stopped.clear();
    log(std::string("StopWebServices:") + WEB_SERVICE);
    code = StopService(manager.get(), WEB_SERVICE, WEB_SERVICE_LIMIT_MS, &stopped);
    log("StopWebServices:status:" + std::to_string(code));
  });
  if (failed) {
    if (options_.report) options_.report(failed, "StopWebservices:failed:");
    return SERVICE_FAILED;
  }
  return code;
}

uint32_t ServiceControl::StartWebServices(std::string& stopped) {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  if (!manager) {
    report(GetLastError(), "STWS:OSCM");
    return SERVICE_FAILED;
  }
  uint32_t code = SERVICE_DONE;
  dispatch::DispatchError failed = dispatch::attempt([&] {
    log("Start Web Services:DS:" + stopped);
    std::string list = stopped;
    // Without a list, one is built in the order stop would give, dependents first and the web
    // service last. If the dependents cannot be read, the web service alone is started.
    if (list.empty()) list = GetDependentServices(manager.get(), WEB_SERVICE_KEY) + WEB_SERVICE_KEY + '\0';
    std::vector<std::string> pieces;
    size_t start = 0;
    // "A\0B\0" splits into "A", "B" and a final empty piece, which the start loop skips. A last
    // name without its NUL is kept too.
    for (size_t zero; (zero = list.find('\0', start)) != std::string::npos; start = zero + 1)
      pieces.push_back(list.substr(start, zero - start));
    pieces.push_back(list.substr(start));
    // The names now live in pieces. The caller's list is emptied before the first start, so it is
    // used up even when a start fails.
    stopped.clear();
    // Backwards, because the service that the others depend on stands last.
    for (auto piece = pieces.rbegin(); piece != pieces.rend(); ++piece) {
      log("Start Service:DS:" + *piece);
      if (piece->empty()) continue;
      uint32_t result = StartServiceByName(manager.get(), *piece, WEB_SERVICE_LIMIT_MS);
      if (result != SERVICE_DONE && result != SERVICE_ALREADY_STOPPED) {
        // The first failure ends the whole run: the names still ahead, which may depend on this
        // service, are not started. The return leaves the lambda, and code carries the result out.
        code = result;
        return;
      }
    }
  });
  if (failed) {
    if (options_.report) options_.report(failed, "StartWebservices:failed:");
    return SERVICE_FAILED;
  }
  return code;
}

uint32_t ServiceControl::StopService(SC_HANDLE manager, const std::string& name, uint32_t limitMs,
                                     std::string* stopped) {
  // The chain starts empty for each outside call, and the names stopped are appended to the
  // caller's list without clearing it.
  std::vector<std::string> chain;
  uint32_t code = SERVICE_FAILED;
  dispatch::DispatchError failed =
      dispatch::attempt([&] { code = stop(manager, name, limitMs, stopped, chain); });
  if (failed) {
    if (options_.report) options_.report(failed, "Stop Service:failed:");
    return SERVICE_FAILED;
  }
  return code;
}

uint32_t ServiceControl::stop(SC_HANDLE manager, const std::string& name, uint32_t limitMs,
                              std::string* stopped, std::vector<std::string>& chain) {
  log("Stop Service::" + name);
  // A service met again while its own stop is under way: the dependencies
  // form a cycle, and following it would never end.
  for (const std::string& member : chain) {
    // Service names ignore case, so "W3SVC" and "w3svc" have to count as the same link of a cycle.
    if (strcasecmp(member.c_str(), name.c_str()) == 0) {
      log("Stop Service::cycle:" + name);
      return ERROR_CIRCULAR_DEPENDENCY;
    }
  }
  Handle service(OpenServiceA(manager, name.c_str(), STOP_ACCESS));
  if (!service) {
    uint32_t error = GetLastError();
    report(error, "SS: 001 - " + name);
    return options_.openFailureGivesWin32Code ? error : SERVICE_FAILED;
  }
  // This first time limit covers a stop that was already pending; the limit for our own stop
  // starts anew further down.
  uint32_t start = options_.clock->tick();
  log("Stop Service::phase1");
  SERVICE_STATUS status{};
  if (!QueryServiceStatus(service.get(), &status)) {
    report(GetLastError(), "SS: 002 - " + name);
    return SERVICE_FAILED;
  }
  log("Stop Service::phase2");
  log("Stop Service::CurrentStatus::" + std::to_string(status.dwCurrentState));
  // A service found stopped is not added to the list, so a later start from that list leaves it
  // stopped.
  if (status.dwCurrentState == SERVICE_STOPPED) return SERVICE_ALREADY_STOPPED;

  log("Stop Service::phase3");
  // Waits for a stop begun elsewhere. If the service ends up stopped, it counts as already stopped
  // and is not listed; if it moves to another state, the normal stop below goes ahead.
  while (status.dwCurrentState == SERVICE_STOP_PENDING) {
    log("Stop Service::While::CurrentStatus::3");
    // The whole wait hint, held between 1000 and 5000 ms: a hint of 0 would
    // spin, a huge one would sleep far past the limit.
    wait(std::clamp<uint32_t>(status.dwWaitHint, 1000, 5000), start, limitMs);
    if (!QueryServiceStatus(service.get(), &status)) {
      report(GetLastError(), "SS: 003 - " + name);
      log("Stop Service::phase4:00");
      return SERVICE_FAILED;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
      log("Stop Service::phase4:01");
      return SERVICE_ALREADY_STOPPED;
    }
    if (elapsed_since(start) > limitMs) {
      if (options_.reportPendingStopTimeout) report(0, "SS: 004 -  " + name);
      log("Stop Service::phase4:02");
      return options_.stopTimeoutCode;
    }
  }

  std::vector<ENUM_SERVICE_STATUSA> dependents;
  // The enumeration includes stopped dependents too; they return SERVICE_ALREADY_STOPPED and the
  // loop carries on.
  if (!EnumDependentServicesA(service.get(), SERVICE_STATE_ALL, dependents)) {
    report(GetLastError(), "SS: 005 - " + name);
    log("Stop Service::EDS:00");
    return SERVICE_FAILED;
  }
  if (!dependents.empty()) {
    log("Stop Service::EDS:phase1");
    log("Stop Service::EDS:phase2");
    // The name stays on the chain just while its dependents are handled. If B and C both need this
    // service and D needs both, D is stopped through B and met again through C without being taken
    // for a cycle, since B has left the chain by then.
    chain.push_back(name);
    for (const ENUM_SERVICE_STATUSA& dependent : dependents) {
      log("Stop Service::EDS:name:" + dependent.serviceName);
      // Each dependent gets the full limit for itself, so the total time can be well over limitMs.
      uint32_t result = stop(manager, dependent.serviceName, limitMs, stopped, chain);
      if (result != SERVICE_DONE && result != SERVICE_ALREADY_STOPPED) {
        log("Stop Service::EDS:R:" + std::to_string(result));
        chain.pop_back();
        // Returns before this service is told to stop. Dependents that were already stopped stay
        // so, and their names remain in the list when one is kept.
        return result;
      }
    }
    chain.pop_back();
  }

  // The clock restarts so that the time spent on the dependents does not count against this
  // service.
  start = options_.clock->tick();
  log("Stop Services:CS:Name:" + name);
  // The call also fills status, so a service that stops at once is recognised in the loop without
  // a query or a sleep.
  if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &status)) {
    uint32_t error = GetLastError();
    report(error, "SS: 007 - " + name);
    return error;
  }
  log("Stop Services:status:ok");
  // Taken from the first wait hint and kept for the whole loop; hints from later queries are not
  // used.
  uint32_t interval = poll_interval(status.dwWaitHint);
  bool seenByQuery = false;
  for (;;) {
    if (status.dwCurrentState == SERVICE_STOPPED) {
      // Added after the recursion has added the dependents, which gives the order that
      // StartWebServices reverses.
      if (stopped != nullptr && options_.keepStoppedList) *stopped += name + '\0';
      log(seenByQuery && stopped != nullptr ? "Stop Services:ds:" + *stopped
                                            : "Stop Services:Stop Service:success");
      return SERVICE_DONE;
    }
    wait(interval, start, limitMs);
    log("Stop Services:qss:p1");
    if (!QueryServiceStatus(service.get(), &status)) {
      report(GetLastError(), "SS: 008 - " + name);
      return SERVICE_FAILED;
    }
    seenByQuery = true;
    log("Stop Services:qss:p2");
    if (status.dwCurrentState != SERVICE_STOPPED) {
      log("Stop Services:qss:p3");
      // The limit is tested after a fresh query, so a service that stopped during the last sleep
      // still counts as a success.
      if (elapsed_since(start) > limitMs) {
        report(0, "SS: 009 - " + name);
        return options_.stopTimeoutCode;
      }
    }
  }
}

uint32_t ServiceControl::StartServiceByName(SC_HANDLE manager, const std::string& name, uint32_t limitMs) {
  uint32_t code = SERVICE_FAILED;
  dispatch::DispatchError failed = dispatch::attempt([&] {
    log("Start Service Name:" + name);
    log("Start Service:phase1");
    Handle service(OpenServiceA(manager, name.c_str(), START_ACCESS));
    // The early returns that only report leave code at SERVICE_FAILED, its starting value.
    if (!service) return report(GetLastError(), "SSBN: 001 - " + name);
    log("Start Service:phase2");
    SERVICE_STATUS status{};
    if (!QueryServiceStatus(service.get(), &status)) return report(GetLastError(), "SSBN: 002 - " + name);
    log("Start Service:phase3");
    // A service that is already running counts as done and receives no start request.
    if (status.dwCurrentState == SERVICE_RUNNING) {
      code = SERVICE_DONE;
      return;
    }
    log("Start Service:phase4");
    if (!StartServiceA(service.get(), 0, nullptr)) return report(GetLastError(), "SSBN: 003 - " + name);
    log("Start Service:phase5");
    // StartServiceA gives back no status, so the state and the wait hint for the polling have to
    // be queried.
    if (!QueryServiceStatus(service.get(), &status)) return report(GetLastError(), "SSBN: 004 - " + name);
    log("Start Service:phase6");
    uint32_t start = options_.clock->tick();
    uint32_t interval = poll_interval(status.dwWaitHint);
    for (;;) {
      if (status.dwCurrentState != SERVICE_START_PENDING) {
        // Only a running service has started; one that ended failed.
        if (status.dwCurrentState == SERVICE_RUNNING) {
          log("Start Service:Success");
          code = SERVICE_DONE;
        } else {
          // The service left the pending state without running; its own exit code is the reason
          // reported, and the result stays SERVICE_FAILED.
          report(status.dwWin32ExitCode, "SSBN: 006 - " + name);
        }
        return;
      }
      wait(interval, start, limitMs);
      log("Start Service:phase7.00");
      if (!QueryServiceStatus(service.get(), &status)) return report(GetLastError(), "SSBN: 005 - " + name);
      log("Start Service:phase7.01");
      // Tested ahead of the limit, so a start that completes during the last sleep is not called a
      // timeout.
      if (status.dwCurrentState == SERVICE_RUNNING) {
        code = SERVICE_DONE;
        return;
      }
      log("Start Service:phase7.02");
      if (elapsed_since(start) > limitMs) {
        report(0, name);
        code = options_.startTimeoutCode;
        return;
      }
    }
  });
  if (failed) {
    if (options_.report) options_.report(failed, "StartServiceByName:" + name + ":failed");
    return SERVICE_FAILED;
  }
  return code;
}

std::string ServiceControl::GetDependentServices(SC_HANDLE manager, const std::string& name) {
  log("GD:EDS:entry");
  Handle service(OpenServiceA(manager, name.c_str(), STOP_ACCESS));
  // This access mask includes the right to enumerate dependents. A failure returns an empty list,
  // just as a service without dependents does; only the report tells them apart.
  if (!service) {
    report(GetLastError(), "GD: 001 - " + name);
    return {};
  }
  std::vector<ENUM_SERVICE_STATUSA> dependents;
  if (!EnumDependentServicesA(service.get(), SERVICE_STATE_ALL, dependents)) {
    report(GetLastError(), "GD: 002 - " + name);
    log("GD:EDS:02");
    return {};
  }
  std::string list;
  if (!dependents.empty()) {
    log("GD::EDS:phase1");
    log("GD:EDS:phase2");
    for (const ENUM_SERVICE_STATUSA& dependent : dependents) {
      log("GD::EDS:name:" + dependent.serviceName);
      // Names keep the order of the enumeration and end in a NUL, the format StartWebServices
      // splits.
      list += dependent.serviceName + '\0';
    }
  }
  log("GD::EDS::" + list);
  log("GD::EDS::done::" + list);
  return list;
}

bool ServiceControl::IsServiceRunning(const std::string& name) {
  Handle manager(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
  // A failure to open or query gives false without a report, so false means "not known to be
  // running" rather than "stopped".
  if (!manager) return false;
  Handle service(OpenServiceA(manager.get(), name.c_str(), SERVICE_QUERY_STATUS));
  SERVICE_STATUS status{};
  // The handle is tested first, so a service that could not be opened is not queried.
  return service && QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

}  // namespace common
