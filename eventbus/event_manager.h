// The event manager: subscribers read from the registry into the routing
// tree, the plug-ins' lifecycle walks, and PostEvent for every received record.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "eventbus/delivery_gate.h"
#include "eventbus/event_model.h"
#include "eventbus/routing_tree.h"

namespace eventbus {
inline constexpr const char* SUBSCRIBERS_KEY = "SOFTWARE\\Norvane\\EventBus\\Subscribers";
}

class CEventManager {
 public:
  // Makes the client for a "Handler" type: (client name, module path).
  using ClientFactory = std::function<std::unique_ptr<CEventClient>(const std::string&, const std::string&)>;

  explicit CEventManager(std::string workgroup = "DEFAULT");
  ~CEventManager();
  CEventManager(const CEventManager&) = delete;
  CEventManager& operator=(const CEventManager&) = delete;

  // Tests and the fuzz target route to in-process clients instead of plug-ins.
  void SetClientFactory(ClientFactory factory) { factory_ = std::move(factory); }
  void SetSystemManager(void* systemManager) { systemManager_ = systemManager; }
  // Before Init: how many deliveries each plug-in may hold at once.
  void SetDeliveryBound(size_t bound) { deliveryBound_ = bound; }
  // Test seam, before Init: the clock that deliveries, stalls and drop
  // reports are timed by.
  void SetClock(eventbus::DeliveryGate::Now now) { now_ = std::move(now); }

  bool Init();
  // Also starts the stall watch, which reports a plug-in that stops returning.
  bool Start();
  bool Stop();
  bool PostEvent(const eventbus::BusEventRecord* record);

  // Names of the subscriptions with a delivery in progress.
  std::vector<std::string> BusySubscriptions() const;
  CEnvelopeList& Collector() { return collector_; }
  // One pass of the stall watch at `now`: reports each plug-in that became
  // stuck or returned since the last pass, and the drops whose report is due.
  void WatchStalls(eventbus::DeliveryGate::Clock::time_point now,
                   eventbus::DeliveryGate::Clock::duration limit = eventbus::STALL_LIMIT);

 private:
  bool LoadSubscribers();
  bool LoadSubscriberGroup(const std::string& path, const std::string& group);
  bool LoadClient(const std::string& path, const std::string& clientName);
  CEventClient* CreateClient(const std::string& detailsPath, const std::string& clientName);
  bool LoadSubscription(const std::string& path, CEventClient* client, eventbus::DeliveryGate* gate,
                        const std::string& name);
  void RunStallWatch();
  void StopStallWatch();
  bool ReadSubscriptionAddress(const std::string& path, CAddress& address);

  std::string workgroup_;
  ClientFactory factory_;
  void* systemManager_ = nullptr;
  CPostOffice root_;
  size_t deliveryBound_ = eventbus::DELIVERIES_PER_PLUGIN;
  eventbus::DeliveryGate::Now now_ = eventbus::DeliveryGate::Clock::now;
  std::vector<std::unique_ptr<CEventClient>> clients_;
  std::vector<std::unique_ptr<eventbus::DeliveryGate>> gates_;  // one per client with a handler
  std::vector<std::unique_ptr<CSubscription>> subscriptions_;
  CEnvelopeList collector_;

  std::mutex watchLock_;
  std::condition_variable watchSignal_;
  bool watchStopping_ = false;
  std::thread watch_;
};
