// The site policy manager's service and filter-registration procedures over
// its control-wide state: progress goes to the host's log, failures through
// ReportError, the list of stopped services is Globals.gStoppedServices and
// the filter entry lives under Globals.gMetabasePath.
//
//   if (common::StopWebServices(g) <= 1 && common::AddFilter(g)) common::StartWebServices(g);
#pragma once
#include <cstdint>
#include <string>

#include "common/filter_registration.h"
#include "common/globals.h"
#include "common/service.h"

namespace common {

ServiceControl site_service_control(Globals& g);
FilterRegistration site_filter_registration(Globals& g);

uint32_t StopWebServices(Globals& g);
uint32_t StartWebServices(Globals& g);
bool IsServiceRunning(Globals& g, const std::string& name);
bool AddFilter(Globals& g);
uint16_t DetectFilter(Globals& g);
bool RemoveFilter(Globals& g);

}  // namespace common
