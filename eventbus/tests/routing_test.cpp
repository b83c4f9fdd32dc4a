// Routing from a subscriber registry: each row is a tree and the events sent
// through it, with the calls the clients receive in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "eventbus/event_manager.h"
#include "eventbus/registry_key.h"
#include "eventbus/tests/bus_test_support.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using bustest::add_client;
using bustest::add_subscription;
using Values = std::map<std::string, std::string>;

struct RoutingCase {
  const char* what;
  void (*registry)();
  std::vector<std::string> events;
  std::vector<std::string> expectedCalls;  // after the Init and Start walks
  std::vector<std::string> expectedLifecycle;
};

const RoutingCase cases[] = {
    {"a wildcard workgroup receives everything",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "All", {{"Workgroup", "*"}});
     },
     {"VGRD-FLT-42", "OTHER-X-1", "PQR"},
     {"MessageProc T::P::All VGRD-FLT-42", "MessageProc T::P::All OTHER-X-1", "MessageProc T::P::All PQR"},
     {"Init T::P", "Start T::P"}},
    {"no values hang at the root and receive everything",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "Root", {});
     },
     {"VGRD-FLT-42"},
     {"MessageProc T::P::Root VGRD-FLT-42"},
     {"Init T::P", "Start T::P"}},
    {"DEFAULT, LOCAL, VGRD receive the VGRD events only",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "VGRD",
                        {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "VGRD"}});
     },
     {"VGRD-FLT-42", "VGRDX-FLT-1", "OTHER-VGRD-1", "VGRD-900"},
     {"MessageProc T::P::VGRD VGRD-FLT-42", "MessageProc T::P::VGRD VGRD-900"},
     {"Init T::P", "Start T::P"}},
    {"an application without workgroup and host is refused",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "Gap", {{"Application", "VGRD"}});
     },
     {"VGRD-FLT-42"},
     {},
     {}},
    {"host local in lower case matches nothing",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "Lower", {{"Workgroup", "DEFAULT"}, {"Host", "local"}});
     },
     {"VGRD-FLT-42"},
     {},
     {"Init T::P", "Start T::P"}},
    {"the exact child is delivered before the wildcard child",
     [] {
       add_client("A", "Wild", "m");
       add_subscription("A", "Wild", "S", {{"Workgroup", "*"}});
       add_client("B", "Exact", "m");
       add_subscription("B", "Exact", "S", {{"Workgroup", "DEFAULT"}});
     },
     {"VGRD-FLT-42"},
     {"MessageProc B::Exact::S VGRD-FLT-42", "MessageProc A::Wild::S VGRD-FLT-42"},
     {"Init B::Exact", "Init A::Wild", "Start B::Exact", "Start A::Wild"}},
    {"two subscriptions of one client: two calls, Init and Start twice",
     [] {
       add_client("T", "P", "m");
       add_subscription("T", "P", "One", {{"Workgroup", "*"}});
       add_subscription("T", "P", "Two", {{"Workgroup", "*"}, {"Host", "LOCAL"}});
     },
     {"VGRD-FLT-42"},
     {"MessageProc T::P::One VGRD-FLT-42", "MessageProc T::P::Two VGRD-FLT-42"},
     {"Init T::P", "Init T::P", "Start T::P", "Start T::P"}},
    {"a client that is not a Handler, an empty module, no key: no calls",
     [] {
       add_client("T", "Other", "m", "handler");
       add_subscription("T", "Other", "S", {{"Workgroup", "*"}});
       add_client("T", "Empty", "");
       add_subscription("T", "Empty", "S", {{"Workgroup", "*"}});
       add_subscription("T", "NoDetails", "S", {{"Workgroup", "*"}});
     },
     {"VGRD-FLT-42"},
     {},
     {}},
};

void PrintTo(const RoutingCase& c, std::ostream* out) { *out << c.what; }

class RoutingTest : public testsupport::SysrootTest, public ::testing::WithParamInterface<RoutingCase> {};

TEST_P(RoutingTest, DeliversToTheMatchingSubscriptionsInTreeOrder) {
  const RoutingCase& row = GetParam();
  row.registry();
  bustest::CallLog log;
  CEventManager manager;
  manager.SetClientFactory(bustest::recording_factory(log));
  ASSERT_TRUE(manager.Init());
  ASSERT_TRUE(manager.Start());
  EXPECT_EQ(log.calls(), row.expectedLifecycle) << row.what;
  log.clear();
  for (const std::string& name : row.events) {
    eventbus::BusEventRecord record = testsupport::make_bus_record(name);
    EXPECT_TRUE(manager.PostEvent(&record));
  }
  EXPECT_EQ(log.calls(), row.expectedCalls) << row.what;
  EXPECT_EQ(eventbus::live_envelopes(), 0);
}

INSTANTIATE_TEST_SUITE_P(Rows, RoutingTest, ::testing::ValuesIn(cases),
                         [](const auto& row) { return std::to_string(row.index); });

class EventManagerTest : public testsupport::SysrootTest {};

TEST_F(EventManagerTest, FullAddressMatchesTheRecordsCategory) {
  add_client("T", "P", "m");
  add_subscription("T", "P", "Full",
                   {{"Workgroup", "DEFAULT"},
                    {"Host", "LOCAL"},
                    {"Application", "VGRD"},
                    {"Subsystem", "FLT"},
                    {"Category", "Keyword Protection"},
                    {"Event ID", "42"}});
  bustest::CallLog log;
  CEventManager manager;
  manager.SetClientFactory(bustest::recording_factory(log));
  manager.Init();
  log.clear();
  for (auto [name, category] : {std::pair{"VGRD-FLT-42", "Keyword Protection"},
                                {"VGRD-FLT-42", "Other"},
                                {"VGRD-FLT-43", "Keyword Protection"}}) {
    eventbus::BusEventRecord record = testsupport::make_bus_record(name, "", category);
    manager.PostEvent(&record);
  }
  EXPECT_EQ(log.calls(), std::vector<std::string>{"MessageProc T::P::Full VGRD-FLT-42"});
}

TEST_F(EventManagerTest, NoSubscribersKeyStillInitialisesAndFreesEveryEvent) {
  CEventManager manager;
  EXPECT_TRUE(manager.Init());
  EXPECT_TRUE(manager.Start());
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42");
  EXPECT_TRUE(manager.PostEvent(&record));
  EXPECT_EQ(eventbus::live_envelopes(), 0);
  EXPECT_TRUE(manager.Stop());
}

// The address lines and fields a client reads for each event in turn.
class AddressRecordingClient : public CEventClient {
 public:
  int MessageProc(CEnvelope* envelope, const CString&) override {
    const CAddress* address = envelope->GetAddress();
    const CEventRecordMessage* message = envelope->GetRecordMessage();
    std::string seen;
    for (int i = 0; i <= address->GetLastLevel(); ++i) seen += std::string(address->GetLine(i)) + "|";
    seen += std::string(message->GetApplication()) + "|" + message->GetSubsystem() + "|" +
            message->GetEventId() + "|" + message->GetCategory();
    seen_.push_back(seen);
    envelope->Release();
    return 1;
  }
  std::vector<std::string> seen_;
};

// One plug-in subscribed to every event, which records what it is given;
// `client` is set whenever the manager makes it.
void start_recording(CEventManager& manager, AddressRecordingClient*& client) {
  add_client("T", "P", "m");
  add_subscription("T", "P", "All", {{"Workgroup", "*"}});
  manager.SetClientFactory([&](const std::string&, const std::string&) {
    auto made = std::make_unique<AddressRecordingClient>();
    client = made.get();
    return made;
  });
  manager.Init();
}

// Envelopes are reused from one event to the next: each must read as new.
TEST_F(EventManagerTest, EachEventReadsOnlyItsOwnAddressAndFields) {
  CEventManager manager;
  AddressRecordingClient* client = nullptr;
  start_recording(manager, client);
  ASSERT_NE(client, nullptr);
  for (auto [name, category] : {std::pair{"VGRD-FLT-42", "Keyword Protection"},
                                {"PQR", ""},
                                {"A-B-C-7", "Other"},
                                {"VGRD-FLT-42", "Keyword Protection"}}) {
    eventbus::BusEventRecord record = testsupport::make_bus_record(name, "", category);
    manager.PostEvent(&record);
  }
  EXPECT_EQ(client->seen_, (std::vector<std::string>{
                               "DEFAULT|LOCAL|VGRD|FLT|Keyword Protection|42|VGRD|FLT|42|Keyword Protection",
                               "DEFAULT|LOCAL||||PQR|||PQR|",
                               "DEFAULT|LOCAL|A|B-C|Other|7|A|B-C|7|Other",
                               "DEFAULT|LOCAL|VGRD|FLT|Keyword Protection|42|VGRD|FLT|42|Keyword Protection",
                           }));
  EXPECT_EQ(eventbus::live_envelopes(), 0);
}

// The two fields the bus reads, as a subscriber sees them in the address: up
// to the first zero byte, or the whole field when it has none, however the
// bytes after the field are set.
TEST_F(EventManagerTest, NameAndCategoryReachTheAddressWholeUpToTheirFullWidth) {
  CEventManager manager;
  AddressRecordingClient* client = nullptr;
  start_recording(manager, client);
  ASSERT_NE(client, nullptr);
  const std::string category127(127, 'c'), category128(128, 'c'), id126(126, '9');
  struct Case {
    const char* what;
    std::string name, category;  // written without a zero when they fill the field
    std::string seen;
  };
  const Case rows[] = {
      {"127 characters and a zero", "V-S-1", category127,
       "DEFAULT|LOCAL|V|S|" + category127 + "|1|V|S|1|" + category127},
      {"128 characters, no zero", "V-S-1", category128,
       "DEFAULT|LOCAL|V|S|" + category128 + "|1|V|S|1|" + category128},
      {"a name of 128 characters", "V-" + id126, "k", "DEFAULT|LOCAL|V||k|" + id126 + "|V||" + id126 + "|k"},
      {"empty", "", "", "DEFAULT|LOCAL||||||||"},
  };
  for (const Case& row : rows) {
    eventbus::BusEventRecord record;
    std::memset(&record, 'z', sizeof record);  // what follows each field is never read into it
    record.name[std::min(row.name.size(), sizeof record.name - 1)] = '\0';
    std::memcpy(record.name, row.name.data(), row.name.size());
    record.category[std::min(row.category.size(), sizeof record.category - 1)] = '\0';
    std::memcpy(record.category, row.category.data(), row.category.size());
    client->seen_.clear();
    manager.PostEvent(&record);
    ASSERT_EQ(client->seen_.size(), 1u) << row.what;
    EXPECT_EQ(client->seen_[0], row.seen) << row.what;
  }
  EXPECT_EQ(eventbus::live_envelopes(), 0);
}

// A subscription without a handler holds no reference and keeps no list.
TEST_F(EventManagerTest, ManyEventsToASubscriptionWithoutAHandlerLeaveNoEnvelopeAlive) {
  add_client("T", "NoHandler", "m", "Other");
  add_subscription("T", "NoHandler", "S", {{"Workgroup", "*"}});
  CEventManager manager;
  manager.Init();
  manager.Start();
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42");
  for (int i = 0; i < 10000; ++i) manager.PostEvent(&record);
  EXPECT_EQ(eventbus::live_envelopes(), 0);
  EXPECT_EQ(manager.Collector().GetCount(), 0u);
}

}  // namespace

namespace {

class RegistryKeyTest : public testsupport::SysrootTest {};

TEST_F(RegistryKeyTest, ValuesAreReadWholeAndCutAtTheirFirstZero) {
  const std::string key = "SOFTWARE\\Norvane\\Test";
  std::string longText(1000, 'v');
  bustest::set_string(key, "Long", longText);
  bustest::set_value(key, "Embedded", REG_BINARY, "ab\0cd", 5);
  DWORD one = 1;
  bustest::set_value(key, "Number", REG_DWORD, &one, sizeof one);
  CRegistryKey reader(key);
  EXPECT_EQ(reader.GetValue("Long"), longText);
  EXPECT_EQ(reader.GetValue("Embedded"), "ab");
  EXPECT_EQ(reader.GetValue("Number"), "\x01");
  EXPECT_EQ(reader.GetValue("Missing"), "");
  EXPECT_EQ(CRegistryKey("SOFTWARE\\Nothing").GetValue("Long"), "");
  EXPECT_TRUE(CRegistryKey("SOFTWARE\\Nothing").GetSubkeyNames().empty());
}

}  // namespace
