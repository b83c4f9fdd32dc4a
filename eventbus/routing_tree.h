// The routing tree: one post office per address line, subscriptions hanging
// where their address leads, and delivery of an envelope to every match.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "eventbus/delivery_gate.h"
#include "eventbus/event_client.h"

class CSubscription {
 public:
  // `client` and `gate` (its plug-in's bound) are shared by a client's
  // subscriptions; both are null for one without a handler.
  CSubscription(std::string name, CEventClient* client, eventbus::DeliveryGate* gate)
      : name_(name.c_str()), client_(client), gate_(gate) {}

  // With a client: AddRef, then its MessageProc (which releases). Without one
  // nothing is held: such a subscription never drops a reference. False when
  // the event is dropped because its plug-in holds as many deliveries as it may.
  bool Deliver(CEnvelope* envelope);
  bool InitClient() { return client_ ? (client_->Init(), true) : true; }
  bool StartClient() { return client_ ? (client_->Start(), true) : true; }
  bool StopClient() { return client_ ? (client_->Stop(), true) : true; }

  const char* GetName() const { return name_.c_str(); }
  // Deliveries in progress on any thread: kept by the gate, whose slots each
  // thread writes alone, rather than by a count every delivery writes.
  int Busy() const { return client_ ? static_cast<int>(gate_->HeldBy(this)) : 0; }

 private:
  CString name_;
  CEventClient* client_;
  eventbus::DeliveryGate* gate_;
};

class CPostOffice {
 public:
  // False for a gap in the address; `refused` names a failed creation.
  bool AddSubscription(CSubscription* subscription, const CAddress& address, int level);
  bool Deliver(CEnvelope* envelope, int level);
  bool InitAll();
  bool StartAll();
  bool StopAll();
  // Every subscription below this office, in walk order.
  void ForEachSubscription(const std::function<void(CSubscription&)>& visit) const;

 private:
  template <typename Step>
  bool Walk(Step step);

  std::unique_ptr<CPostOffice> wildcard_;
  std::map<std::string, std::unique_ptr<CPostOffice>> children_;  // exact, case counts
  std::vector<CSubscription*> subscriptions_;
};
