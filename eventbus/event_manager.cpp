// Loading the subscribers' registry tree and posting received events.
#include "eventbus/event_manager.h"

#include <new>

#include "eventbus/diagnostics.h"
#include "eventbus/registry_key.h"

// Builds the routing tree from the registry, posts received records through it and watches for
// plug-ins that stop returning. Init loads groups, clients and subscriptions; Start then runs the
// collector, the clients and the watch thread, and Stop ends the watch before the clients.
// PostEvent wraps a record in an addressed envelope and delivers it from the root of that tree.
// The manager owns clients, gates and subscriptions, while subscriptions and the tree are given
// plain pointers to them. The delivery bound, clock and client factory are used during loading, so
// they must be set before Init.
CEventManager::CEventManager(std::string workgroup) : workgroup_(std::move(workgroup)) {
  // Reads systemManager_ when a client is made, not here, so SetSystemManager still counts if
  // called before Init. The captured this stays valid because the class cannot be copied or moved.
  factory_ = [this](const std::string&, const std::string& module) -> std::unique_ptr<CEventClient> {
    auto client = std::unique_ptr<CHandlerClient>(new (std::nothrow) CHandlerClient(systemManager_));
    if (client) client->SetModule(module);
    return client;
  };
}

// The thread uses the gates and must be joined before they are destroyed; destroying a joinable
// std::thread would also end the process.
CEventManager::~CEventManager() { StopStallWatch(); }

bool CEventManager::Init() {
  LoadSubscribers();
  root_.InitAll();
  return true;
}

bool CEventManager::Start() {
  collector_.StartCollector();
  root_.StartAll();
  // Without gates there is nothing to watch. The joinable test keeps a second Start from assigning
  // over a running thread, which would terminate the process.
  if (!watch_.joinable() && !gates_.empty()) watch_ = std::thread([this] { RunStallWatch(); });
  return true;
}

bool CEventManager::Stop() {
  // Joined first, so that no watch pass runs beside the final drop reports or the clients' stop.
  StopStallWatch();
  // The drops counted since the last report are told before the bus goes.
  for (const auto& gate : gates_) eventbus::report_drops(*gate, gate->DropsDue(now_(), true));
  root_.StopAll();
  return true;
}

void CEventManager::WatchStalls(eventbus::DeliveryGate::Clock::time_point now,
                                eventbus::DeliveryGate::Clock::duration limit) {
  using eventbus::DeliveryGate;
  for (const auto& gate : gates_) {
    DeliveryGate::Stall change = gate->Watch(now, limit);
    if (change == DeliveryGate::Stall::Began) {
      // Watch tells only the change, so the figures are taken here. The age is cut to whole
      // seconds: 5.4 seconds is reported as 5.
      DeliveryGate::Waiting waiting = gate->Look(now);
      eventbus::ReportError(
          EVENTLOG_WARNING_TYPE, eventbus::LoadMessageString(eventbus::IDS_PLUGIN_STUCK).c_str(),
          gate->Plugin().c_str(),
          static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(waiting.oldest).count()),
          static_cast<int>(waiting.count), static_cast<int>(gate->Bound()));
    }
    // A plug-in that returned gets the count of its drops at once, before the word that it returned.
    eventbus::report_drops(*gate, gate->DropsDue(now, change == DeliveryGate::Stall::Ended));
    // Ended means that no delivery has reached the limit any more; younger ones may still be
    // inside the plug-in.
    if (change == DeliveryGate::Stall::Ended) {
      eventbus::ReportError(EVENTLOG_INFORMATION_TYPE,
                            eventbus::LoadMessageString(eventbus::IDS_PLUGIN_RETURNED).c_str(),
                            gate->Plugin().c_str());
    }
  }
}

void CEventManager::RunStallWatch() {
  constexpr std::chrono::seconds WATCH_INTERVAL{1};
  std::unique_lock guard(watchLock_);
  // Gives false when a second passes without a stop, which runs a pass, and true once the stop is
  // set. With the default limit of 5 seconds, a stall is thus normally noticed within about a
  // second of reaching it.
  while (!watchSignal_.wait_for(guard, WATCH_INTERVAL, [this] { return watchStopping_; })) {
    // Reports are written without the lock, so a stop can be flagged during a pass; the predicate
    // sees it before the next wait.
    guard.unlock();
    WatchStalls(now_());
    guard.lock();
  }
}

void CEventManager::StopStallWatch() {
  {
    // Set under the lock, so that the notification cannot fall between the thread's test of the
    // flag and its sleep.
    std::lock_guard guard(watchLock_);
    watchStopping_ = true;
  }
  watchSignal_.notify_all();
  // Waits for a pass in progress. Stop and the destructor both come here; the second finds nothing
  // to join.
  if (watch_.joinable()) watch_.join();
}

bool CEventManager::PostEvent(const eventbus::BusEventRecord* record) {
  eventbus::RecordEnvelope made = eventbus::new_record_envelope();
  CEventRecordMessage* message = made.message;
  CAddress* address = made.address;
  // Must precede the address lines, four of which copy their values from the message.
  message->SetFromRecord(record);
  // The same six lines every time: a reused envelope keeps none of its last event's.
  address->SetWorkgroup(workgroup_.c_str());
  address->SetHost("LOCAL");
  address->SetApplication(message->GetApplication());
  address->SetSubsystem(message->GetSubsystem());
  address->SetCategory(message->GetCategory());
  address->SetEventId(message->GetEventId());
  CEnvelope* envelope = made.envelope;
  envelope->SetCollector(&collector_);
  root_.Deliver(envelope, 0);
  // Every delivery has released its reference by now: free (or keep for the
  // next event) at once rather than hold every event for up to two seconds.
  if (envelope->GetCount() <= 0) {
    eventbus::recycle_record_envelope(made);
  } else {
    // References remain, so the envelope cannot be reused yet and goes to the collector.
    collector_.Add(envelope);
  }
  return true;
}

std::vector<std::string> CEventManager::BusySubscriptions() const {
  std::vector<std::string> busy;
  for (const auto& subscription : subscriptions_) {
    if (subscription->Busy() > 0) busy.emplace_back(subscription->GetName());
  }
  return busy;
}

// Names grow with the registry path: group "Ops", client "Mail" and subscription "Errors" give the
// client "Ops::Mail" and the subscription "Ops::Mail::Errors".
bool CEventManager::LoadSubscribers() {
  CRegistryKey key(eventbus::SUBSCRIBERS_KEY);
  std::vector<std::string> groups = key.GetSubkeyNames();
  for (const std::string& group : groups) LoadSubscriberGroup(key.GetPath() + "\\" + group, group);
  return true;
}

bool CEventManager::LoadSubscriberGroup(const std::string& path, const std::string& group) {
  CRegistryKey key(path);
  std::vector<std::string> clients = key.GetSubkeyNames();
  for (const std::string& client : clients) LoadClient(path + "\\" + client, group + "::" + client);
  return true;
}

bool CEventManager::LoadClient(const std::string& path, const std::string& clientName) {
  // Null for another client type or a failed creation; the subscriptions are still loaded, with
  // neither client nor gate.
  CEventClient* client = CreateClient(path + "\\Client Details", clientName);
  eventbus::DeliveryGate* gate = nullptr;
  if (client != nullptr) {
    std::string module = CRegistryKey(path + "\\Client Details").GetValue("Module");
    // One gate serves all subscriptions of the client, so the bound covers them together.
    gates_.push_back(
        std::make_unique<eventbus::DeliveryGate>(clientName + " (" + module + ")", deliveryBound_, now_));
    // Stays valid as gates_ grows, since the vector moves only the owning pointers.
    gate = gates_.back().get();
  }
  CRegistryKey subscriptions(path + "\\Subscriptions");
  std::vector<std::string> names = subscriptions.GetSubkeyNames();
  for (const std::string& name : names) {
    LoadSubscription(subscriptions.GetPath() + "\\" + name, client, gate, clientName + "::" + name);
  }
  return true;
}

CEventClient* CEventManager::CreateClient(const std::string& detailsPath, const std::string& clientName) {
  CRegistryKey details(detailsPath);
  // Any other type is passed over without a report, unlike a factory that returns null.
  if (details.GetValue("Client Type") != "Handler") return nullptr;
  std::unique_ptr<CEventClient> client = factory_(clientName, details.GetValue("Module"));
  if (!client) {
    eventbus::ReportError(EVENTLOG_ERROR_TYPE,
                          eventbus::LoadMessageString(eventbus::IDS_HANDLER_NOT_CREATED).c_str(),
                          detailsPath.c_str());
    return nullptr;
  }
  client->SetName(clientName);
  clients_.push_back(std::move(client));
  // Read back from the vector because the move has emptied the local pointer.
  return clients_.back().get();
}

bool CEventManager::LoadSubscription(const std::string& path, CEventClient* client,
                                     eventbus::DeliveryGate* gate, const std::string& name) {
  auto subscription = std::make_unique<CSubscription>(name, client, gate);
  CAddress address;
  ReadSubscriptionAddress(path, address);
  // A refused subscription is dropped; the tree holds only those it took.
  if (root_.AddSubscription(subscription.get(), address, 0))
    subscriptions_.push_back(std::move(subscription));
  return true;
}

bool CEventManager::ReadSubscriptionAddress(const std::string& path, CAddress& address) {
  CRegistryKey key(path);
  struct Line {
    const char* value;
    bool (CAddress::*set)(const char*);
  };
  static constexpr Line lines[] = {
      {"Subsystem", &CAddress::SetSubsystem}, {"Host", &CAddress::SetHost},
      {"Workgroup", &CAddress::SetWorkgroup}, {"Application", &CAddress::SetApplication},
      {"Event ID", &CAddress::SetEventId},    {"Category", &CAddress::SetCategory},
  };
  for (const Line& line : lines) {
    std::string text = key.GetValue(line.value);
    // An empty value leaves the field as CAddress was constructed.
    if (!text.empty()) (address.*line.set)(text.c_str());
  }
  return true;
}
