// The system manager: the service's ten components, built in order and
// destroyed in reverse, and their Init, Start and Stop in a fixed order.
#pragma once
#include <chrono>
#include <set>
#include <string>

#include "eventbus/central_policy_monitor.h"
#include "eventbus/event_manager.h"
#include "eventbus/rpc_client_services.h"

class CServiceComponent {
 public:
  virtual ~CServiceComponent() = default;
};

class CConfigurationManager : public CServiceComponent {
 public:
  bool Init() { return true; }
  bool Start() { return true; }
  bool Stop() { return true; }
  std::string GetWorkgroupName() const { return "DEFAULT"; }
};

// Components that hold no behaviour: only built and destroyed.
class CDatabaseManager : public CServiceComponent {};
class CReservedComponentA : public CServiceComponent {};
class CReservedComponentC : public CServiceComponent {};
class CReservedListComponent : public CServiceComponent {};
class CReservedComponentB : public CServiceComponent {};
class CRpcClientComponent : public CServiceComponent {};

struct SystemManagerOptions {
  eventbus::EndpointLimits endpoint;
  std::chrono::milliseconds stopPause{5000};
};

class CSystemManager {
 public:
  explicit CSystemManager(SystemManagerOptions options = {});
  CSystemManager(const CSystemManager&) = delete;
  CSystemManager& operator=(const CSystemManager&) = delete;

  // Each stops at its first failing step, reports it and answers False.
  bool Init();
  bool Start();
  // Every step runs; failures are warnings; always True.
  bool Stop();
  // The longest Stop takes, in milliseconds: the bounded wait for deliveries,
  // the pause and a margin for the plug-ins' Stop and the monitor's threads,
  // which end as soon as the stop is asked whatever their source does.
  DWORD StopWaitHint() const {
    return static_cast<DWORD>((options_.endpoint.stopWait + options_.stopPause + STOP_MARGIN).count());
  }

  // Deliveries were still running when Stop ended: the process must not
  // destroy the components under them.
  bool Abandoned() const { return abandoned_; }
  // The RPC endpoint listens: without it the service cannot take any event.
  bool Listening() const { return rpcServices_.Listening(); }

  CEventManager& EventManager() { return eventManager_; }
  CConfigurationManager& Configuration() { return configuration_; }
  // Test seam: the step reported with this message id fails.
  void InjectFailure(DWORD messageId) { injected_.insert(messageId); }

 private:
  bool Step(bool result, DWORD messageId, WORD type);
  static constexpr std::chrono::milliseconds STOP_MARGIN{5000};

  SystemManagerOptions options_;
  std::set<DWORD> injected_;
  bool abandoned_ = false;
  // Members in construction order.
  CConfigurationManager configuration_;
  CDatabaseManager database_;
  CEventManager eventManager_;
  CReservedComponentA reservedA_;
  CReservedComponentC reservedC_;
  CReservedListComponent reservedList_;
  CReservedComponentB reservedB_;
  CRpcClientComponent rpcClient_;
  CRpcClientServices rpcServices_;
  CCentralPolicyMonitor policyMonitor_;
};
