// The handler client against real plug-in libraries: loads, missing exports
// and the release of every envelope.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "eventbus/event_client.h"
#include "eventbus/event_manager.h"
#include "eventbus/tests/bus_test_support.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

class PluginContractTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override { std::filesystem::create_directories(sysroot.path() / "eventbus"); }
  std::filesystem::path log() const { return sysroot.path() / "eventbus" / "test_plugin.log"; }
  std::vector<std::string> calls() {
    std::vector<std::string> calls;
    std::ifstream in(log());
    std::string line;
    while (std::getline(in, line)) {
      size_t at = line.find("\"call\":\"");
      calls.push_back(line.substr(at + 8, line.find('"', at + 8) - at - 8));
    }
    return calls;
  }
  int deliver(CHandlerClient& client) {
    eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42", "t");
    CEventRecordMessage* message = new CEventRecordMessage;
    message->SetFromRecord(&record);
    CEnvelope envelope;
    envelope.SetMessage(message);
    envelope.SetAddress(new CAddress);
    envelope.AddRef();
    int result = client.MessageProc(&envelope, CString("T::P::S"));
    EXPECT_EQ(envelope.GetCount(), 0);  // released whatever the plug-in offers
    return result;
  }
};

TEST_F(PluginContractTest, FullPluginReceivesEveryCall) {
  CHandlerClient client;
  client.SetModule(VG_TEST_PLUGIN_PATH);
  EXPECT_EQ(client.Init(), 1);
  EXPECT_EQ(client.Start(), 1);
  EXPECT_EQ(deliver(client), 1);
  EXPECT_EQ(client.Stop(), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Init", "Start", "MessageProc", "Stop"}));
}

TEST_F(PluginContractTest, WithoutInitTheLibraryStillReceivesTheOtherCalls) {
  CHandlerClient client;
  client.SetModule(VG_TEST_PLUGIN_NO_INIT_PATH);
  EXPECT_EQ(client.Init(), 0);
  EXPECT_EQ(client.Start(), 1);
  EXPECT_EQ(deliver(client), 1);
  EXPECT_EQ(client.Stop(), 1);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Start", "MessageProc", "Stop"}));
}

TEST_F(PluginContractTest, WithoutMessageProcEnvelopesAreStillReleasedAndFreed) {
  bustest::add_client("T", "P", VG_TEST_PLUGIN_NO_MESSAGEPROC_PATH);
  bustest::add_subscription("T", "P", "S", {{"Workgroup", "*"}});
  long before = eventbus::live_envelopes();
  CEventManager manager;
  manager.Init();
  manager.Start();
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42");
  for (int i = 0; i < 100; ++i) manager.PostEvent(&record);
  manager.Stop();
  EXPECT_EQ(eventbus::live_envelopes(), before);
  EXPECT_EQ(calls(), (std::vector<std::string>{"Init", "Start", "Stop"}));
}

TEST_F(PluginContractTest, BadPathOrEmptyModuleCallsNothing) {
  for (const char* module : {"", "/nonexistent/libnothing.so"}) {
    CHandlerClient client;
    client.SetModule(module);
    EXPECT_EQ(client.Init(), 0) << module;
    EXPECT_EQ(client.Start(), 0) << module;
    EXPECT_EQ(deliver(client), 0) << module;
    EXPECT_EQ(client.Stop(), 0) << module;
  }
  EXPECT_TRUE(calls().empty());
}

TEST_F(PluginContractTest, EveryInitLoadsAgainAndCallsInitAgain) {
  CHandlerClient client;
  client.SetModule(VG_TEST_PLUGIN_PATH);
  client.Init();
  client.Init();
  EXPECT_EQ(calls(), (std::vector<std::string>{"Init", "Init"}));
}

// The plug-in keeps its log open between lines; a log removed under it, or a
// system root changed, must still get the lines that follow.
TEST_F(PluginContractTest, KeptLogIsMadeAnewAfterRemovalAndFollowsTheSystemRoot) {
  CHandlerClient client;
  client.SetModule(VG_TEST_PLUGIN_PATH);
  client.Init();
  client.Start();
  deliver(client);
  std::filesystem::remove(log());
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!std::filesystem::exists(log()) && std::chrono::steady_clock::now() < deadline) {
    deliver(client);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(log())) << "no new log after removal";
  EXPECT_EQ(calls().back(), "MessageProc");

  testsupport::TempSysroot other;  // exports its own root
  std::filesystem::create_directories(other.path() / "eventbus");
  size_t before = calls().size();
  deliver(client);
  client.Stop();
  EXPECT_EQ(calls().size(), before);
  std::ifstream in(other.path() / "eventbus" / "test_plugin.log");
  std::string line;
  std::vector<std::string> lines;
  while (std::getline(in, line)) lines.push_back(line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("\"MessageProc\""), std::string::npos);
  EXPECT_NE(lines[1].find("\"Stop\""), std::string::npos);
}

}  // namespace
