// The order of the components' Init, Start and Stop, and their reports.
#include "eventbus/system_manager.h"

#include <thread>

#include "eventbus/diagnostics.h"

using namespace eventbus;

CSystemManager::CSystemManager(SystemManagerOptions options)
    : options_(options),
      eventManager_(configuration_.GetWorkgroupName()),
      rpcServices_([this](const BusEventRecord* record) { eventManager_.PostEvent(record); },
                   options.endpoint) {
  eventManager_.SetSystemManager(this);
}

bool CSystemManager::Step(bool result, DWORD messageId, WORD type) {
  if (injected_.count(messageId) != 0) result = false;
  if (!result) ReportError(type, LoadMessageString(messageId).c_str());
  return result;
}

bool CSystemManager::Init() {
  // && stops at the first failure.
  return Step(configuration_.Init(), IDS_INIT_CONFIGURATION, EVENTLOG_ERROR_TYPE) &&
         Step(eventManager_.Init(), IDS_INIT_EVENTS, EVENTLOG_ERROR_TYPE) &&
         Step(rpcServices_.Init(), IDS_INIT_RPC, EVENTLOG_ERROR_TYPE) &&
         Step(policyMonitor_.Init(), IDS_INIT_MONITOR, EVENTLOG_ERROR_TYPE);
}

bool CSystemManager::Start() {
  return Step(configuration_.Start(), IDS_START_CONFIGURATION, EVENTLOG_ERROR_TYPE) &&
         Step(eventManager_.Start(), IDS_START_EVENTS, EVENTLOG_ERROR_TYPE) &&
         Step(rpcServices_.Start(), IDS_START_RPC, EVENTLOG_ERROR_TYPE) &&
         Step(policyMonitor_.Start(), IDS_START_MONITOR, EVENTLOG_ERROR_TYPE);
}

bool CSystemManager::Stop() {
  // A central policy read or fetched from now on is not acted on; the
  // monitor's threads are waited for at the last step, as before.
  policyMonitor_.RequestStop();
  bool rpcStopped = rpcServices_.Stop();
  if (!rpcStopped) {
    std::string names;
    for (const std::string& name : eventManager_.BusySubscriptions())
      names += (names.empty() ? "" : ", ") + name;
    ReportError(EVENTLOG_WARNING_TYPE, LoadMessageString(IDS_BUSY_AT_STOP).c_str(), names.c_str());
    abandoned_ = rpcServices_.Busy() > 0;
  }
  Step(rpcStopped, IDS_STOP_RPC, EVENTLOG_WARNING_TYPE);
  Step(eventManager_.Stop(), IDS_STOP_EVENTS, EVENTLOG_WARNING_TYPE);
  Step(configuration_.Stop(), IDS_STOP_CONFIGURATION, EVENTLOG_WARNING_TYPE);
  std::this_thread::sleep_for(options_.stopPause);
  Step(policyMonitor_.Stop(), IDS_STOP_MONITOR, EVENTLOG_WARNING_TYPE);
  return true;
}
