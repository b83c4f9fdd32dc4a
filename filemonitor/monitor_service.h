// The file-monitor service NORVANEFMON as the manager drives it: the
// published registry values (INI, ReportLog, ServiceLog), arming (automatic
// start, then start), disarming (stop, then start on demand) and whether it
// runs. Nothing here raises but the publishing.
#pragma once
#include <cstdint>

#include "filemonitor/state.h"
#include "platform/scm/scm.h"

namespace fmon {

inline constexpr const char* MONITOR_SERVICE = "NORVANEFMON";
inline constexpr const char* MONITOR_SERVICE_KEY = "SYSTEM\\CurrentControlSet\\Services\\NORVANEFMON";
inline constexpr uint32_t MONITOR_LIMIT_MS = 120000;

void PublishMonitorSettings(FmonState& s);
// 0 once the service runs; 999 when the manager cannot be opened, the start
// fails, or the start type could not be set.
uint32_t ArmMonitor(FmonState& s);
// 0 stopped now, 1 already stopped, 999 no manager or the start type could
// not be set, else the stop helper's code.
uint32_t DisarmMonitor(FmonState& s);
// Non-zero on success, 999 when the service cannot be opened; the database
// lock is released on every path.
uint32_t SetServiceStartType(SC_HANDLE manager, const char* serviceName, DWORD startType);
bool IsMonitorRunning();

}  // namespace fmon
