// Publishing, arming and disarming the file-monitor service.
#include "filemonitor/monitor_service.h"

#include <string>

#include "common/registry_helpers.h"
#include "common/service.h"

namespace fmon {
namespace {

// Switches the file-monitor service on and off through the service manager and writes its settings
// to the registry. Arming and disarming share one pattern: open the manager, change both the start
// type and the running state, close the manager, then fold the two results into one status. A
// failure in one of the two changes does not keep the other from being tried.
// PublishMonitorSettings takes the policy path and the report folder from the state, so both must
// be filled in before it is called.
common::ServiceControl control_for(const FmonState& s) {
  common::ServiceOptions options = common::ServiceOptions::file_monitor(
      [&s](std::string_view text) { s.log(text); },
      [](uint32_t code) { return std::string(platform::scm::error_text(code)); });
  if (s.serviceClock != nullptr) options.clock = s.serviceClock;
  return common::ServiceControl(options);
}

// 0 means the change was refused, 999 that the service could not be opened; a successful change
// gives 1.
bool start_type_failed(uint32_t result) { return result == 0 || result == common::SERVICE_FAILED; }

void log_start_type_failure(const FmonState& s, DWORD startType, uint32_t result) {
  s.log("Start type " + std::to_string(startType) + " not set - " + std::to_string(result));
}

}  // namespace

void PublishMonitorSettings(FmonState& s) {
  StateHost host(s);
  common::FileMonitorRegistry reg(&host);
  reg.CreateRegKey(HKEY_LOCAL_MACHINE, MONITOR_SERVICE_KEY);
  reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, MONITOR_SERVICE_KEY, "INI", s.PolicyPath, REG_SZ);
  reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, MONITOR_SERVICE_KEY, "ReportLog", s.ReportLogFolder, REG_SZ);
  reg.SetRegKeyValue(HKEY_LOCAL_MACHINE, MONITOR_SERVICE_KEY, "ServiceLog", "", REG_SZ);
}

uint32_t SetServiceStartType(SC_HANDLE manager, const char* serviceName, DWORD startType) {
  // The lock is wanted, not required: without it the change goes ahead and the unlock at the end
  // is skipped.
  SC_LOCK lock = LockServiceDatabase(manager);
  uint32_t result = common::SERVICE_FAILED;
  SC_HANDLE service =
      OpenServiceA(manager, serviceName, SERVICE_START | SERVICE_QUERY_STATUS | SERVICE_CHANGE_CONFIG);
  if (service) {
    DWORD tag = 0;
    result = ChangeServiceConfigA(service, SERVICE_NO_CHANGE, startType, SERVICE_NO_CHANGE, nullptr, " ",
                                  &tag, nullptr, "LocalSystem", "", nullptr)
                 ? 1
                 : 0;
    CloseServiceHandle(service);
  }
  if (lock) UnlockServiceDatabase(lock);
  return result;
}

uint32_t ArmMonitor(FmonState& s) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_LOCK);
  if (!manager) return common::SERVICE_FAILED;
  uint32_t typeResult = SetServiceStartType(manager, MONITOR_SERVICE, SERVICE_AUTO_START);
  uint32_t status = control_for(s).StartServiceByName(manager, MONITOR_SERVICE, MONITOR_LIMIT_MS);
  CloseServiceHandle(manager);
  // Code 1 counts as success here, so a caller has to test for 0 alone.
  if (status == common::SERVICE_ALREADY_STOPPED) status = common::SERVICE_DONE;
  // Running but not set to start automatically is not armed: it would not come back after a reboot.
  if (start_type_failed(typeResult)) {
    log_start_type_failure(s, SERVICE_AUTO_START, typeResult);
    // Only a success is turned into 999; a start that failed keeps its own code.
    if (status == common::SERVICE_DONE) status = common::SERVICE_FAILED;
  }
  return status;
}

uint32_t DisarmMonitor(FmonState& s) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_LOCK);
  if (!manager) return common::SERVICE_FAILED;
  uint32_t status = control_for(s).StopService(manager, MONITOR_SERVICE, MONITOR_LIMIT_MS);
  uint32_t typeResult = SetServiceStartType(manager, MONITOR_SERVICE, SERVICE_DEMAND_START);
  CloseServiceHandle(manager);
  if (start_type_failed(typeResult)) {
    log_start_type_failure(s, SERVICE_DEMAND_START, typeResult);
    // Both 0 and 1 become 999 here: a stopped service still set to start automatically would run
    // again after a reboot.
    if (status == common::SERVICE_DONE || status == common::SERVICE_ALREADY_STOPPED)
      status = common::SERVICE_FAILED;
  }
  return status;
}

bool IsMonitorRunning() {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (!manager) return false;
  bool running = false;
  // Asking the state needs the query right only.
  if (SC_HANDLE service = OpenServiceA(manager, MONITOR_SERVICE, SERVICE_QUERY_STATUS)) {
    SERVICE_STATUS status{};
    // A service that is still starting or stopping counts as not running.
    running = QueryServiceStatus(service, &status) && status.dwCurrentState == SERVICE_RUNNING;
    CloseServiceHandle(service);
  }
  CloseServiceHandle(manager);
  return running;
}

}  // namespace fmon
