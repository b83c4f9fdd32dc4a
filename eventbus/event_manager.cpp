// Loading the subscribers' registry tree and posting received events.
#include "eventbus/event_manager.h"

#include <new>

#include "eventbus/diagnostics.h"
#include "eventbus/registry_key.h"

CEventManager::CEventManager(std::string workgroup) : workgroup_(std::move(workgroup)) {
  factory_ = [this](const std::string&, const std::string& module) -> std::unique_ptr<CEventClient> {
    auto client = std::unique_ptr<CHandlerClient>(new (std::nothrow) CHandlerClient(systemManager_));
    if (client) client->SetModule(module);
    return client;
  };
}

CEventManager::~CEventManager() = default;

bool CEventManager::Init() {
  LoadSubscribers();
  root_.InitAll();
  return true;
}

bool CEventManager::Start() {
  collector_.StartCollector();
  root_.StartAll();
  return true;
}

bool CEventManager::Stop() {
  root_.StopAll();
  return true;
}

bool CEventManager::PostEvent(const eventbus::BusEventRecord* record) {
  eventbus::RecordEnvelope made = eventbus::new_record_envelope();
  CEventRecordMessage* message = made.message;
  CAddress* address = made.address;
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
  CEventClient* client = CreateClient(path + "\\Client Details", clientName);
  CRegistryKey subscriptions(path + "\\Subscriptions");
  std::vector<std::string> names = subscriptions.GetSubkeyNames();
  for (const std::string& name : names) {
    LoadSubscription(subscriptions.GetPath() + "\\" + name, client, clientName + "::" + name);
  }
  return true;
}

CEventClient* CEventManager::CreateClient(const std::string& detailsPath, const std::string& clientName) {
  CRegistryKey details(detailsPath);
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
  return clients_.back().get();
}

bool CEventManager::LoadSubscription(const std::string& path, CEventClient* client, const std::string& name) {
  auto subscription = std::make_unique<CSubscription>(name, client);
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
    if (!text.empty()) (address.*line.set)(text.c_str());
  }
  return true;
}
