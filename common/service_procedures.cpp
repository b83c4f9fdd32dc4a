// Service control and filter registration wired to Globals and the host.
#include "common/service_procedures.h"

#include "common/system_api.h"

namespace common {

// Ties the shared service and filter procedures to one Globals: each free function builds a fresh
// control or registration, makes a single call on it and drops it. What must outlast a call
// therefore lives in Globals, as with the list that StopWebServices fills and StartWebServices
// later consumes. The callbacks capture g by reference, so a returned object must not outlive it.
ServiceControl site_service_control(Globals& g) {
  return ServiceControl(ServiceOptions::site_policy_manager(
      [&g](std::string_view line) { g.log(line); },
      [&g](const dispatch::DispatchError& error, std::string_view context) {
        ReportError(g, error, context);
      }));
}

FilterRegistration site_filter_registration(Globals& g) {
  FilterRegistrationContext context;
  context.metabasePath = g.gMetabasePath;
  context.filterDllPath = g.gFilterDllPath;
  context.log = [&g](std::string_view line) { g.log(line); };
  context.report = [&g](const dispatch::DispatchError& error, std::string_view text) {
    ReportError(g, error, text);
  };
  // The host pointer is read at each pump, so a null one skips the pump instead of failing the
  // registration.
  context.pump = [&g] {
    if (g.gHost != nullptr) g.gHost->pump();
  };
  return FilterRegistration(std::move(context));
}

uint32_t StopWebServices(Globals& g) { return site_service_control(g).StopWebServices(g.gStoppedServices); }
uint32_t StartWebServices(Globals& g) { return site_service_control(g).StartWebServices(g.gStoppedServices); }
bool IsServiceRunning(Globals& g, const std::string& name) {
  return site_service_control(g).IsServiceRunning(name);
}
bool AddFilter(Globals& g) { return site_filter_registration(g).AddFilter(); }
uint16_t DetectFilter(Globals& g) { return site_filter_registration(g).DetectFilter(); }
bool RemoveFilter(Globals& g) { return site_filter_registration(g).RemoveFilter(); }

}  // namespace common
