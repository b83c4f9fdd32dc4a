// The event bus end to end: the real zephrin with the test plug-in, fed by
// the real filter in webhost, by the event client library and by raw frames.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "platform/registry.h"
#include "platform/tavrel/tavrel.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::write_text;

// Runs each test against its own bus process on the system root that SysrootTest provides. Tests
// lay down subscriptions and plug-in settings first, then call start(), post events or let webhost
// raise them, and read the results back from the plug-in's log. Delivery is asynchronous, so they
// wait on the log before checking it, and end by expecting exit status 0 from the bus.
class BusEndToEnd : public testsupport::SysrootTest {
 protected:
  void start(const std::vector<std::string>& extraArgs = {}) {
    std::string error;
    ASSERT_TRUE(e2e::start_bus(bus, sysroot.path(), error, extraArgs)) << error;
  }
  std::filesystem::path root() const { return sysroot.path(); }
  e2e::WebhostProcess bus;
};

// at() throws when an entry has no "lines", and get() throws when one of them is not a string, so
// a malformed log entry fails the test instead of comparing as empty.
std::vector<std::string> lines_of(const json& entry) {
  return entry.at("lines").get<std::vector<std::string>>();
}

// Follows one blocked request through two processes: webhost's filter refuses it, the bus receives
// the event, the plug-in logs it. The subscription gives no Subsystem or Category, so events 900,
// 42 and 901 all match it and mark the stages of the run.
TEST_F(BusEndToEnd, FilterViolationReachesTheSubscribedPluginWithItsAddressAndFields) {
  e2e::subscribe_test_plugin("T", "P", "VGRD",
                             {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "VGRD"}});
  // The bus must be up before webhost, because the first delivery checked below is the event 900
  // that the filter sends when it comes up.
  start();
  std::filesystem::path install = root() / "install";
  auto policy = [&](const std::string& name, const std::string& text) {
    write_text(install / "Policies" / name, text);
  };
  e2e::SiteSpec site;
  site.root = root() / "wwwroot";
  write_text(site.root / "index.htm", "<html>home</html>\n");
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install.string()));
  policy("web0.ini", "[Methods]\r\n1=1,GET\r\n[Keywords]\r\n1=1,3,<SCRIPT\r\n[Errors]\r\n406file=1,1,\r\n");
  policy("option.ini", "[webs]\r\n1=1\r\n");
  policy("web1.ini",
         "[url]\r\n1=web1-0,0,/\r\n[web]\r\nRFCCheck=1\r\n[Folders]\r\n0=1," + site.root.string() + "\r\n");
  policy("web1-0.ini", "");
  e2e::write_metabase(root(), {site}, {e2e::FilterSpec{}});
  e2e::WebhostProcess webhost;
  std::string error;
  ASSERT_TRUE(webhost.start(root(), error)) << error;

  auto armed = e2e::wait_for_log(
      root(), [](const auto& log) { return !e2e::calls_named(log, "MessageProc").empty(); });
  // wait_for_log also returns the log when its time runs out, so the entries are checked again
  // before delivered[0] is used.
  auto delivered = e2e::calls_named(armed, "MessageProc");
  ASSERT_FALSE(delivered.empty()) << bus.output();
  EXPECT_EQ(lines_of(delivered[0]),
            (std::vector<std::string>{"DEFAULT", "LOCAL", "VGRD", "FLT", "Security Policy Event", "900"}));

  e2e::HttpResponse response;
  // Earlier tries may be served normally while the filter is not yet refusing, so the request is
  // repeated, with up to 3000 pauses of 20 ms, about a minute. The loop ends at the first 406, so
  // the page kept is that of the one refusal whose event is looked for.
  for (int i = 0; i < 3000 && response.status != 406; ++i) {
    response = e2e::http_get(webhost.port(), "/index.htm?q=%3Cscript%3E");
    if (response.status != 406) std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(response.status, 406);
  std::smatch match;
  // Group 1 is the repeated &nbsp; filler, so the 14 digits of the reference ID are in match[2].
  ASSERT_TRUE(std::regex_search(response.body, match, std::regex("Reference ID:(&nbsp;)*([0-9]{14})")));
  std::string referenceId = match[2];

  // The event is found by the reference ID shown on the page, not by its place in the log, which
  // ties this very response to this very event.
  auto log = e2e::wait_for_log(root(), [&](const auto& entries) {
    for (const auto& entry : e2e::calls_named(entries, "MessageProc")) {
      for (const auto& pair : entry["pairs"]) {
        if (pair[0] == "RefID" && pair[1] == referenceId) return true;
      }
    }
    return false;
  });
  // Stays null when no entry carries the reference ID, which the assertion after the loop turns
  // into a clear failure.
  json violation;
  for (const auto& entry : e2e::calls_named(log, "MessageProc")) {
    for (const auto& pair : entry["pairs"]) {
      if (pair[0] == "RefID" && pair[1] == referenceId) violation = entry;
    }
  }
  ASSERT_FALSE(violation.is_null()) << "the blocked request's event never reached the plug-in";
  EXPECT_EQ(violation["name"], "VGRD-FLT-42");
  EXPECT_EQ(violation["subscription"], "T::P::VGRD");
  // The address line ends with the last part of the event name: VGRD-FLT-42 gives "FLT" as the
  // fourth line and "42" as the sixth.
  EXPECT_EQ(lines_of(violation),
            (std::vector<std::string>{"DEFAULT", "LOCAL", "VGRD", "FLT", "Keyword Protection", "42"}));
  EXPECT_EQ(violation["field14"], "42");
  EXPECT_EQ(violation["field16"], "Keyword Protection");
  EXPECT_EQ(violation["field2"], "");
  EXPECT_EQ(violation["field5"], "");
  EXPECT_EQ(violation["application"], "VGRD");
  EXPECT_EQ(violation["subsystem"], "FLT");
  // The order of the pairs is not relied on. The value expected is the policy's spelling, <SCRIPT,
  // although the request sent an escaped lower-case <script>.
  bool keyword = false;
  for (const auto& pair : violation["pairs"])
    keyword = keyword || (pair[0] == "Keyword" && pair[1] == "<SCRIPT");
  EXPECT_TRUE(keyword) << violation.dump();

  // Webhost stops first, while the bus still runs, so that the closing event 901 can be delivered
  // and logged. It has to be the last delivery.
  EXPECT_EQ(webhost.stop(SIGTERM), 0);
  auto disarmed = e2e::wait_for_log(root(), [](const auto& entries) {
    for (const auto& entry : e2e::calls_named(entries, "MessageProc")) {
      if (entry["name"] == "VGRD-FLT-901") return true;
    }
    return false;
  });
  EXPECT_EQ(e2e::calls_named(disarmed, "MessageProc").back()["name"], "VGRD-FLT-901");
  EXPECT_EQ(bus.stop(SIGTERM), 0) << bus.output();
}

// Posts three events to three subscriptions. A's wildcard takes all three, B's full address takes
// only VGRD-FLT-42, and C, which gives an Application but no Workgroup, gets none: 3 + 1 = 4
// deliveries.
TEST_F(BusEndToEnd, ThreeClientsReceiveWhatTheirAddressesMatch) {
  e2e::subscribe_test_plugin("A", "Any", "All", {{"Workgroup", "*"}});
  e2e::subscribe_test_plugin("B", "Full", "Keywords",
                             {{"Workgroup", "DEFAULT"},
                              {"Host", "LOCAL"},
                              {"Application", "VGRD"},
                              {"Subsystem", "FLT"},
                              {"Category", "Keyword Protection"}});
  e2e::subscribe_test_plugin("C", "AppOnly", "Vgrd", {{"Application", "VGRD"}});
  start();
  for (auto [name, category] : {std::pair{"VGRD-FLT-42", "Keyword Protection"},
                                {"VGRD-FLT-900", "Security Policy Event"},
                                {"OTHER-X-1", ""}}) {
    testsupport::BusClient client;
    EXPECT_EQ(client.post(testsupport::make_bus_record(name, name, category)), 0);
  }
  auto log = e2e::wait_for_log(
      root(), [](const auto& entries) { return e2e::calls_named(entries, "MessageProc").size() >= 4; });
  std::map<std::string, int> received;
  for (const auto& entry : e2e::calls_named(log, "MessageProc")) ++received[entry["subscription"]];
  // Comparing the whole map also proves that C received nothing, since any delivery to it would
  // add a key.
  EXPECT_EQ(received, (std::map<std::string, int>{{"A::Any::All", 3}, {"B::Full::Keywords", 1}}));
  EXPECT_EQ(bus.stop(SIGTERM), 0);
  // One Init and Start per subscription; the lifecycle around the events.
  std::vector<std::string> lifecycle;
  // The log is read again after the bus has ended, because the Stop calls come during shutdown.
  // Only two of each call are expected, though three subscriptions were written, and both Inits
  // come before the first Start.
  for (const auto& entry : e2e::plugin_log(root())) {
    if (entry["call"] != "MessageProc") lifecycle.push_back(entry["call"]);
  }
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"Init", "Init", "Start", "Start", "Stop", "Stop"}));
}

// Text fields that fill their whole width, with no zero byte, reach the
// plug-in whole: a 128-character category arrives as 128 characters.
TEST_F(BusEndToEnd, FullWidthTextFieldsArriveWhole) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  start();
  eventbus::BusEventRecord record = testsupport::make_bus_record("");
  // Overwrites the whole width and leaves no terminating zero, so a reader that looks for one
  // would run on into the next field.
  auto fill = [](char* field, size_t width, char c) { std::memset(field, c, width); };
  // The prefix VGRD-FLT- is 9 characters, so 119 sevens bring the name to 128. The memcpy below
  // reads sizeof record.name bytes from this string, so the two lengths must stay in step. The
  // same 119 sevens come back as the last address line.
  const std::string name = "VGRD-FLT-" + std::string(128 - 9, '7');
  std::memcpy(record.name, name.data(), sizeof record.name);
  fill(record.title, sizeof record.title, 't');
  fill(record.description, sizeof record.description, 'd');
  fill(record.category, sizeof record.category, 'c');
  fill(record.source, sizeof record.source, 's');
  fill(record.product, sizeof record.product, 'p');
  fill(record.version, sizeof record.version, 'v');
  fill(record.referenceId, sizeof record.referenceId, 'r');
  // Only the first pair is counted, so exactly one pair is expected in the log.
  record.pairCount = 1;
  fill(record.pairs[0].name, sizeof record.pairs[0].name, 'n');
  fill(record.pairs[0].value, sizeof record.pairs[0].value, 'w');
  testsupport::BusClient client;
  ASSERT_EQ(client.post(record), 0);
  auto log = e2e::wait_for_log(
      root(), [](const auto& entries) { return !e2e::calls_named(entries, "MessageProc").empty(); });
  auto delivered = e2e::calls_named(log, "MessageProc");
  ASSERT_EQ(delivered.size(), 1u) << bus.output();
  const json& entry = delivered[0];
  EXPECT_EQ(entry["name"], name);
  EXPECT_EQ(entry["title"], std::string(128, 't'));
  EXPECT_EQ(entry["description"], std::string(254, 'd'));
  EXPECT_EQ(entry["category"], std::string(128, 'c'));
  EXPECT_EQ(entry["source"], std::string(254, 's'));
  EXPECT_EQ(entry["product"], std::string(32, 'p'));
  EXPECT_EQ(entry["version"], std::string(16, 'v'));
  EXPECT_EQ(entry["referenceId"], std::string(128, 'r'));
  EXPECT_EQ(entry["pairs"], json::array({json::array({std::string(32, 'n'), std::string(254, 'w')})}));
  EXPECT_EQ(lines_of(entry), (std::vector<std::string>{"DEFAULT", "LOCAL", "VGRD", "FLT",
                                                       std::string(128, 'c'), std::string(128 - 9, '7')}));
  EXPECT_EQ(entry["field16"], std::string(128, 'c'));
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

// Sends a series of faulty frames, each on its own connection and each followed by a good frame
// from a new client. Faulty ones are answered 1783 and good ones 0, and the log must hold the good
// ones alone.
TEST_F(BusEndToEnd, EachBadFrameIsAnsweredAndTheNextGoodFrameIsDelivered) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  start();
  eventbus::FrameHeader good{};
  std::memcpy(good.magic, eventbus::FRAME_MAGIC, 4);
  good.version = 1;
  good.length = eventbus::BUS_RECORD_SIZE;
  struct Case {
    const char* what;
    eventbus::FrameHeader header;
    size_t recordBytes;
  };
  // Changes a copy of the good header, so each case is wrong in one respect only.
  auto with = [&](auto change) {
    eventbus::FrameHeader header = good;
    change(header);
    return header;
  };
  // recordBytes is what is really sent, apart from what the header announces. For 5675 and 5677
  // the two agree, so only the length itself can be refused. For 0xFFFFFFFF just 100 bytes follow,
  // and the truncated case has a good header with 3000 bytes behind it.
  std::vector<Case> cases = {
      {"magic", with([](auto& h) { h.magic[0] = 'X'; }), eventbus::BUS_RECORD_SIZE},
      {"version 2", with([](auto& h) { h.version = 2; }), eventbus::BUS_RECORD_SIZE},
      {"length 0", with([](auto& h) { h.length = 0; }), 0},
      {"length 5675", with([](auto& h) { h.length = 5675; }), 5675},
      {"length 5677", with([](auto& h) { h.length = 5677; }), 5677},
      {"length 0xFFFFFFFF", with([](auto& h) { h.length = 0xFFFFFFFF; }), 100},
      {"truncated", good, 3000},
  };
  int sent = 0;
  for (const Case& row : cases) {
    testsupport::BusClient bad;
    std::vector<char> bytes(sizeof row.header + row.recordBytes, 'r');
    std::memcpy(bytes.data(), &row.header, sizeof row.header);
    bad.send_bytes(bytes.data(), bytes.size());
    bad.finish_sending();  // a record cut short shows at the hang-up
    EXPECT_EQ(bad.read_reply(), 1783) << row.what;
    testsupport::BusClient client;
    std::string title = std::string("after ") + row.what;
    EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", title)), 0) << row.what;
    ++sent;
  }
  // A header and then silence is cut off after the frame limit; others go on meanwhile.
  testsupport::BusClient silent;
  // The sending side is left open here, unlike in the loop, so no hang-up tells the bus that the
  // record will not come. Only its own time limit can bring the reply, which is awaited for up to
  // 15 seconds.
  silent.send_bytes(&good, sizeof good);
  testsupport::BusClient client;
  EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", "during silence")), 0);
  EXPECT_EQ(silent.read_reply(15s), 1783);
  ++sent;
  auto log = e2e::wait_for_log(root(), [&](const auto& entries) {
    return static_cast<int>(e2e::calls_named(entries, "MessageProc").size()) >= sent;
  });
  std::vector<std::string> titles;
  for (const auto& entry : e2e::calls_named(log, "MessageProc")) titles.push_back(entry["title"]);
  // Seven good frames from the loop and one sent during the silence make 8. An exact match shows
  // that no faulty frame was delivered as an event.
  EXPECT_EQ(titles.size(), static_cast<size_t>(sent));
  EXPECT_EQ(titles.front(), "after magic");
  EXPECT_EQ(titles.back(), "during silence");
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

// The test plug-in in titles mode writes its line for each event directly:
// it is the very text of the JSON object's dump, whatever bytes the title holds.
TEST_F(BusEndToEnd, TitlesModeLinesAreTheJsonDumpOfTheirFields) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  e2e::configure_test_plugin(root(), "Mode=titles\n");
  start();
  struct Case {
    std::string sent;
    std::string logged;  // bytes that are not UTF-8 become U+FFFD
  };
  // The space after \x1f and \xff matters: a hex escape takes every hex digit that follows, so
  // "\x1fdel" would swallow the d and e.
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"quote \" backslash \\ slash /", "quote \" backslash \\ slash /"},
      {"tab\tnewline\ncontrol\x01\x1f del\x7f", "tab\tnewline\ncontrol\x01\x1f del\x7f"},
      {"caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
      {"high \xff byte", "high \xef\xbf\xbd byte"},
  };
  // One connection carries all the events in turn, so the log lines can be matched to the cases by
  // index.
  testsupport::BusClient client;
  for (const Case& row : cases)
    ASSERT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", row.sent)), 0) << row.sent;
  e2e::wait_for_log(
      root(), [&](const auto& log) { return e2e::calls_named(log, "MessageProc").size() >= cases.size(); });
  // The file is read as raw text because plugin_log returns parsed objects, in which the exact
  // spelling of a line is lost.
  std::ifstream in(root() / "eventbus" / "test_plugin.log");
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"MessageProc\"") != std::string::npos) lines.push_back(line);
  }
  ASSERT_EQ(lines.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    json entry = json::parse(lines[i]);
    // dump() writes keys in sorted order without spaces, so the line must read call, pid, tid,
    // title in that order, with the same escapes, to survive the round trip unchanged.
    EXPECT_EQ(entry.dump(), lines[i]) << cases[i].sent;
    EXPECT_EQ(entry.size(), 4u) << lines[i];
    EXPECT_EQ(entry["call"], "MessageProc");
    // The plug-in runs inside the bus process, so its pid is that of the bus.
    EXPECT_EQ(entry["pid"], bus.pid());
    EXPECT_TRUE(entry["tid"].is_number_integer()) << lines[i];
    EXPECT_EQ(entry["title"], cases[i].logged) << lines[i];
  }
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

}  // namespace
