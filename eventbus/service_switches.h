// The service program's switches (-v, -i, -u, compared without case; only
// the first argument counts) and its connection to the service control manager.
#pragma once
#include "eventbus/service_frame.h"

namespace eventbus {

// The process exit code when a switch was handled (0, or 1 when installing
// or removing failed); -1 when the program is to run as a service.
int ParseSwitches(CServiceBase& service, int argc, char** argv);
bool IsInstalled(const CServiceBase& service);
bool Install(CServiceBase& service);
bool Remove(CServiceBase& service);
// Connects to the service control manager; returns when the service has
// stopped, or at once when this process was not started by it.
bool StartDispatcher(CServiceBase& service);

}  // namespace eventbus
