// Post offices: adding subscriptions by address and delivering depth first,
// own subscriptions, then the exact child, then the wildcard child.
#include "eventbus/routing_tree.h"

#include <new>

#include "eventbus/diagnostics.h"

namespace {

// The record's event name as the bus reads it, for a report.
std::string event_name(const CEnvelope* envelope) {
  const eventbus::BusEventRecord* record = envelope->GetRecordMessage()->GetRecord();
  if (record == nullptr) return std::string();
  return std::string(record->name, BusFieldLength(record->name, sizeof record->name));
}

}  // namespace

bool CSubscription::Deliver(CEnvelope* envelope) {
  // Must come before any use of gate_, which is null as well for a subscription without a handler.
  if (client_ == nullptr) return true;
  const eventbus::DeliveryGate::Clock::time_point now = gate_->Time();
  // Passing `this` ties the slot to this subscription, which is what lets Busy() count its running
  // deliveries through HeldBy.
  size_t slot = gate_->Enter(now, this);
  if (slot == eventbus::DeliveryGate::NO_SLOT) {
    // A report that covers this event alone names it; later drops go into
    // counts, so that a flood of events writes a few lines, not one each.
    uint64_t due = gate_->Drop(now);
    if (due == 1) {
      eventbus::ReportError(EVENTLOG_WARNING_TYPE,
                            eventbus::LoadMessageString(eventbus::IDS_DELIVERY_DROPPED).c_str(),
                            event_name(envelope).c_str(), name_.c_str(), gate_->Plugin().c_str(),
                            static_cast<int>(gate_->Bound()));
    } else {
      eventbus::report_drops(*gate_, due);
    }
    return false;
  }
  // Taken only once a slot is held: MessageProc releases this reference, so a dropped event must
  // leave the count untouched.
  envelope->AddRef();
  client_->MessageProc(envelope, name_);
  gate_->Leave(slot);
  return true;
}

// Descends one office per address line, creating those that are absent, and hangs the subscription
// one level past the last line: with a last level of 1, levels 0 and 1 descend and level 2 stores.
// Only the pointer is kept, so the subscription must outlive the tree's use of it.
bool CPostOffice::AddSubscription(CSubscription* subscription, const CAddress& address, int level) {
  if (address.GetLastLevel() < level) {
    subscriptions_.push_back(subscription);
    return true;
  }
  std::string line = address.GetLine(level);
  if (line.empty()) return false;
  CPostOffice* child = nullptr;
  if (line == "*") {
    if (!wildcard_) wildcard_.reset(new (std::nothrow) CPostOffice);
    if (!wildcard_) return false;
    child = wildcard_.get();
  } else {
    auto& slot = children_[line];
    if (!slot) slot.reset(new (std::nothrow) CPostOffice);
    if (!slot) {
      // The lookup above has already inserted a null entry; it must go, because Deliver and Walk
      // dereference every child unchecked.
      children_.erase(line);
      eventbus::ReportError(EVENTLOG_ERROR_TYPE,
                            eventbus::LoadMessageString(eventbus::IDS_POST_OFFICE_NOT_CREATED).c_str(),
                            subscription->GetName(), level);
      return false;
    }
    child = slot.get();
  }
  return child->AddSubscription(subscription, address, level + 1);
}

bool CPostOffice::Deliver(CEnvelope* envelope, int level) {
  for (CSubscription* subscription : subscriptions_) subscription->Deliver(envelope);
  auto exact = children_.find(envelope->GetAddress()->GetLine(level));
  if (exact != children_.end()) exact->second->Deliver(envelope, level + 1);
  if (wildcard_) wildcard_->Deliver(envelope, level + 1);
  return true;
}

// Visits the offices in the order Deliver uses, with exact children sorted by line. The step is
// copied at each level, so anything it accumulates must be held by reference.
template <typename Step>
bool CPostOffice::Walk(Step step) {
  for (CSubscription* subscription : subscriptions_) step(*subscription);
  for (auto& [line, child] : children_) child->Walk(step);
  if (wildcard_) wildcard_->Walk(step);
  return true;
}

bool CPostOffice::InitAll() {
  // Runs once per subscription, so a client shared by several gets Init repeatedly; StartAll and
  // StopAll behave likewise.
  return Walk([](CSubscription& subscription) { subscription.InitClient(); });
}

bool CPostOffice::StartAll() {
  return Walk([](CSubscription& subscription) { subscription.StartClient(); });
}

bool CPostOffice::StopAll() {
  return Walk([](CSubscription& subscription) { subscription.StopClient(); });
}

void CPostOffice::ForEachSubscription(const std::function<void(CSubscription&)>& visit) const {
  const_cast<CPostOffice*>(this)->Walk([&](CSubscription& subscription) { visit(subscription); });
}
