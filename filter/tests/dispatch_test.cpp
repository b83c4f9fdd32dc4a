// The dispatcher through the in-process web host: which notifications run
// the pipeline, how a failed step is concluded, and what a request keeps
// between reads.
#include "filter/dispatch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "filter/counters.h"
#include "filter/entry_points.h"
#include "filter/guarded_heap.h"
#include "filter/policy_loader.h"
#include "filter/thread_registry.h"
#include "platform/registry.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"
#include "request_test_support.h"

namespace {

using testsupport::write_text;

// Two ids in one process: load_policy() lists only SITE in option.ini, so a request under
// UNPROTECTED_SITE meets a loaded policy tree that has nothing for it. Counters are read by site
// id as well.
constexpr uint32_t SITE = 7;
constexpr uint32_t UNPROTECTED_SITE = 8;

// Tests drive the filter in two ways. webhost sends whole requests and decides itself which
// notifications follow; FakeServer lets a test call FilterProc one notification at a time and look
// at the record between calls. Both reach the same functions in this process, so they share the
// published policy tree and the counters.
class DispatchTest : public testsupport::SysrootTest {
 protected:
  // No policy is loaded here: each test passes its own text to load_policy(), which writes below
  // the install root recorded in the registry.
  void SetUp() override {
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
    write_text(siteRoot() / "index.htm", "<html>home</html>");
    filter = webhost::LoadedFilter::from_functions("veyrguard", nullptr, FilterGetVersion, FilterProc);
    site.instanceId = SITE;
    site.directories = {{"/", siteRoot().string()}};
  }
  // The threads stop before the tree goes, so no worker is left that could still be reading it.
  // Publishing null first takes the tree out of use and hands it back to be freed.
  void TearDown() override {
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
  }

  std::filesystem::path install() const { return sysroot.path() / "install"; }
  std::filesystem::path siteRoot() const { return sysroot.path() / "site"; }

  // Site SITE with one URL policy "/" whose own file holds `policy`.
  void load_policy(const std::string& policy, const std::string& web = "RFCCheck=1\r\n") {
    auto folder = install() / "Policies";
    // The site's number ties the files together: it is the key here and part of the name of the
    // web file below.
    write_text(folder / "option.ini", "[webs]\r\n" + std::to_string(SITE) + "=1\r\n");
    // Only GET and POST are listed, so a PUT breaks the method rule unless an earlier step has
    // already refused it.
    write_text(folder / "web0.ini", "[Methods]\r\n1=1,GET\r\n2=1,POST\r\n");
    // The entry "root" for "/" leads to root.ini, written next. `web` is pasted in front of
    // "[Folders]", so it must end in a line break or that heading would join its last line. An
    // argument replaces the default RFCCheck line rather than adding to it.
    write_text(folder / ("web" + std::to_string(SITE) + ".ini"),
               "[url]\r\n1=root,0,/\r\n[web]\r\n" + web + "[Folders]\r\n0=1," + siteRoot().string() + "\r\n");
    write_text(folder / "root.ini", policy);
    LoadPolicies();
    // A fatal failure here leaves only this helper; the calling test runs on.
    ASSERT_NE(currentPolicyRoot.load(), nullptr);
  }

  // Tests read a counter before and after the request and compare the two, so what earlier tests
  // counted does not matter.
  static int32_t counter(int index) { return counter_value(SITE, index); }

  // A fake server for one request to SITE, driven notification by notification.
  static void prepare(testpolicy::FakeServer& server, const char* method) {
    server.siteId = SITE;
    server.variables = {{"REMOTE_HOST", "10.0.0.1"},
                        {"URL", "/INDEX.HTM"},
                        {"REQUEST_METHOD", method},
                        {"ALL_RAW", "Host: a\r\n"},
                        {"QUERY_STRING", ""}};
    // A null context is the state at the start of a request: the filter has no record for it yet.
    server.pfc()->pFilterContext = nullptr;
  }
  static DWORD send_raw(testpolicy::FakeServer& server, std::string bytes) {
    // `bytes` is this function's own copy and is gone on return, so a later notification can work
    // only with what the filter has buffered itself.
    HTTP_FILTER_RAW_DATA raw{bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0};
    return FilterProc(server.pfc(), SF_NOTIFY_READ_RAW_DATA, &raw);
  }
  DWORD map_to_index(testpolicy::FakeServer& server) {
    std::string path = (siteRoot() / "index.htm").string();
    // The size includes the terminating zero. The path buffer also lives only for this call.
    HTTP_FILTER_URL_MAP map{"/index.htm", path.data(), static_cast<DWORD>(path.size() + 1)};
    return FilterProc(server.pfc(), SF_NOTIFY_URL_MAP, &map);
  }

  // Connections get this as a raw pointer. As a fixture member it outlives those a test body
  // creates.
  std::unique_ptr<webhost::LoadedFilter> filter;
  webhost::SiteConfig site;
};

TEST_F(DispatchTest, VersionReportsFlagsAndDescription) {
  HTTP_FILTER_VERSION version{};
  ASSERT_TRUE(FilterGetVersion(&version));
  // The flag word is compared whole, so one bit added or dropped fails the test. No policy is
  // needed for this call.
  EXPECT_EQ(version.dwFlags, 0x8D083u);
  EXPECT_EQ(version.dwFilterVersion, 0x40000u);
  EXPECT_STREQ(version.lpszFilterDesc, "Veyrguard v 2.0");
}

TEST_F(DispatchTest, CleanGetPassesEveryNotification) {
  // "/index.htm" has 10 characters, well within the limit of 100.
  load_policy("[Buffers]\r\nURL=1,100\r\n");
  auto result = webhost::drive_request(site, {filter.get()}, "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_EQ(result.calls(SF_NOTIFY_URL_MAP), 1u);
  for (const auto& call : result.trace) EXPECT_EQ(call.result, SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(result.status_code(), 200);
  EXPECT_EQ(result.body(), "<html>home</html>");
}

TEST_F(DispatchTest, SiteWithoutPolicyIsLeftAloneForTheRestOfTheRequest) {
  // With a limit of 1, the 10-byte body below would be refused under SITE's policy; a 200
  // therefore shows that policy was not applied to the other site.
  load_policy("[Buffers]\r\nPostQuery=1,1\r\n");
  site.instanceId = UNPROTECTED_SITE;
  int32_t before = counter_value(UNPROTECTED_SITE, COUNTER_BUFFERS);
  webhost::DriverConnection connection(site, {filter.get()});
  std::string post = "POST /index.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 10\r\n\r\n";
  // The split after the head makes head and body two separate reads, so a second raw-data call
  // would show in the trace.
  auto result = connection.send(post + "0123456789", {post.size()});
  // The body's read and the end of the request are no longer delivered.
  EXPECT_EQ(result.calls(SF_NOTIFY_READ_RAW_DATA), 1u);
  EXPECT_EQ(result.calls(SF_NOTIFY_END_OF_REQUEST), 0u);
  EXPECT_EQ(result.status_code(), 200);
  EXPECT_EQ(counter_value(UNPROTECTED_SITE, COUNTER_BUFFERS), before);
  // The next request on the connection is seen again.
  result = connection.send(post + "0123456789", {post.size()});
  EXPECT_EQ(result.calls(SF_NOTIFY_URL_MAP), 1u);
}

TEST_F(DispatchTest, SiteWithoutPolicyAsksToDisableTheFourNotificationsAndClearsItsRecord) {
  load_policy("");
  testpolicy::FakeServer server;
  server.siteId = UNPROTECTED_SITE;
  server.variables = {{"URL", "/"}};
  server.pfc()->pFilterContext = nullptr;
  std::string head = "GET / HTTP/1.1\r\n\r\n";
  HTTP_FILTER_RAW_DATA raw{head.data(), static_cast<DWORD>(head.size()), 0, 0};
  FilterProc(server.pfc(), SF_NOTIFY_READ_RAW_DATA, &raw);
  FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr);
  // The map has no physical path, and the call is still expected to pass.
  HTTP_FILTER_URL_MAP map{"/", nullptr, 0};
  EXPECT_EQ(FilterProc(server.pfc(), SF_NOTIFY_URL_MAP, &map), SF_STATUS_REQ_NEXT_NOTIFICATION);
  // 0xD080 is 0x8000 + 0x4000 + 0x1000 + 0x0080, one bit for each of the four notifications.
  EXPECT_EQ(server.disabledNotifications, 0xD080u);
  EXPECT_EQ(server.pfc()->pFilterContext, nullptr);  // its raw buffer went with it (ASan: no leak)
}

TEST_F(DispatchTest, EndOfRequestWithoutRecordPasses) {
  // The zeroed context has null callbacks, so a call back into the server would crash here. Both
  // notifications must pass without one, and without creating a record.
  HTTP_FILTER_CONTEXT context{};
  EXPECT_EQ(FilterProc(&context, SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(context.pFilterContext, nullptr);
  EXPECT_EQ(FilterProc(&context, SF_NOTIFY_URL_MAP, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
}

TEST_F(DispatchTest, OnlyTheFirstUrlMapOfARequestRunsThePipeline) {
  load_policy("[Buffers]\r\nURL=1,100\r\n");
  testpolicy::FakeServer server;
  prepare(server, "GET");
  ASSERT_EQ(send_raw(server, "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n"), SF_STATUS_REQ_NEXT_NOTIFICATION);
  ASSERT_EQ(FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
  ASSERT_EQ(map_to_index(server), SF_STATUS_REQ_NEXT_NOTIFICATION);
  // The record is valid until the end of the request, so it is not read after that notification
  // below.
  RequestInfo* record = request_of(server.pfc());
  ASSERT_NE(record->urlPolicy, nullptr);
  // A copy, so that a path rebuilt in place would show as a difference.
  std::string before = record->physicalPath;
  // An extension mapping another path: nothing is rebuilt or checked.
  std::string other = "/elsewhere/evil";
  HTTP_FILTER_URL_MAP second{"/evil", other.data(), static_cast<DWORD>(other.size() + 1)};
  EXPECT_EQ(FilterProc(server.pfc(), SF_NOTIFY_URL_MAP, &second), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(record->physicalPath, before);
  EXPECT_EQ(record->status, 0);
  EXPECT_EQ(FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(server.pfc()->pFilterContext, nullptr);
}

TEST_F(DispatchTest, UrlMapWithoutBufferedHeadTreatsLaterBytesAsBody) {
  load_policy("[Keywords]\r\n1=1,8,EVIL\r\n");
  testpolicy::FakeServer server;
  prepare(server, "POST");
  // No raw read came first, so the filter holds no head when the URL is mapped. The bytes that
  // follow contain no blank line and are still searched as body; the lower-case "evil" matches the
  // keyword EVIL.
  FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr);
  EXPECT_EQ(map_to_index(server), SF_STATUS_REQ_NEXT_NOTIFICATION);
  EXPECT_EQ(send_raw(server, "data=evil"), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(request_of(server.pfc())->status, 406);
  // The first 28 characters reach just past the reason phrase, to its carriage return.
  EXPECT_EQ(server.response.substr(0, 28), "HTTP/1.1 406 Not Acceptable\r");
  FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr);
}

TEST_F(DispatchTest, PostDataTotalDoesNotWrapPastFourGigabytes) {
  load_policy("[Buffers]\r\nPostQuery=1,100\r\n");
  testpolicy::FakeServer server;
  prepare(server, "POST");
  send_raw(server, "POST /index.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr);
  ASSERT_EQ(map_to_index(server), SF_STATUS_REQ_NEXT_NOTIFICATION);
  // As if almost 4 GB of body had passed already.
  request_of(server.pfc())->rawTotal = UINT32_MAX - 5;
  // Ten more bytes would make 4294967300, which wraps to 4 in 32 bits and would slip under the
  // limit of 100. The total stops at UINT32_MAX instead and stays over it.
  EXPECT_EQ(send_raw(server, "0123456789"), SF_STATUS_REQ_FINISHED);
  EXPECT_EQ(request_of(server.pfc())->rawTotal, UINT32_MAX);
  FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr);
}

TEST_F(DispatchTest, RequestWhoseBytesCannotBeBufferedIsRefused) {
  load_policy("[Buffers]\r\nURL=1,100\r\n");
  int32_t rfc = counter(COUNTER_RFC);
  // Set after the policy is loaded, so the failure hits the request and not the load. It is
  // switched off again before the checks, or later allocations would go on failing.
  smalloc_fail_after(0);
  auto result = webhost::drive_request(site, {filter.get()}, "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  smalloc_fail_after(-1);
  EXPECT_TRUE(result.finished());
  EXPECT_EQ(result.status_code(), 406);
  // The refusal is counted under the RFC counter, although the request itself is well formed.
  EXPECT_EQ(counter(COUNTER_RFC), rfc + 1);
}

TEST_F(DispatchTest, FirstFailingStepDecidesAndIsReportedAlone) {
  // Listening starts before the request is sent, so its event cannot be missed.
  testsupport::BusListener bus;
  load_policy("[Buffers]\r\nURL=1,10\r\n[Errors]\r\n406file=1,1,\r\n");
  int32_t buffers = counter(COUNTER_BUFFERS), methods = counter(COUNTER_METHODS),
          blocked = counter(COUNTER_BLOCKED);
  // This request breaks two rules: its URL has 22 characters against a limit of 10, and PUT is not
  // a listed method. Only the buffer counter may rise.
  auto result =
      webhost::drive_request(site, {filter.get()}, "PUT /a-rather-long-url.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_TRUE(result.finished());
  EXPECT_EQ(result.status_code(), 406);
  EXPECT_EQ(counter(COUNTER_BUFFERS), buffers + 1);
  EXPECT_EQ(counter(COUNTER_METHODS), methods);
  EXPECT_EQ(counter(COUNTER_BLOCKED), blocked + 1);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-21");
  // Stopping the sender drains its queue, so a second report still waiting would have reached the
  // bus before the last check.
  terminate_thread_ll();
  EXPECT_EQ(bus.events().size(), 1u);
}

TEST_F(DispatchTest, TestModeCountsAndReportsButLetsTheRequestPass) {
  testsupport::BusListener bus;
  load_policy("[Keywords]\r\n1=1,1,EVIL\r\n", "TestMode=1\r\n");
  int32_t keywords = counter(COUNTER_KEYWORDS), blocked = counter(COUNTER_BLOCKED);
  auto result = webhost::drive_request(site, {filter.get()}, "GET /evil.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_FALSE(result.finished());
  EXPECT_EQ(result.status_code(), 404);  // the site itself answered
  EXPECT_EQ(counter(COUNTER_KEYWORDS), keywords + 1);
  // A violation that is let through raises its own counter but not the blocked one.
  EXPECT_EQ(counter(COUNTER_BLOCKED), blocked);
  EXPECT_EQ(bus.wait_for(1).size(), 1u);
}

TEST_F(DispatchTest, KeptAliveConnectionStartsEachRequestWithAFreshRecord) {
  // Test mode keeps the connection open after the first request's violation, so a second request
  // can follow on it.
  load_policy("[Keywords]\r\n1=1,1,EVIL\r\n", "TestMode=1\r\n");
  webhost::DriverConnection connection(site, {filter.get()});
  int32_t keywords = counter(COUNTER_KEYWORDS);
  auto first = connection.send("GET /evil HTTP/1.1\r\nHost: a\r\n\r\n");
  auto second = connection.send("GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(counter(COUNTER_KEYWORDS), keywords + 1);  // only the first request
  EXPECT_EQ(second.status_code(), 200);
  EXPECT_EQ(second.calls(SF_NOTIFY_URL_MAP), 1u);
  EXPECT_TRUE(connection.open());
}

TEST_F(DispatchTest, KeywordSplitAcrossTwoBodyReadsIsFoundInTheOverlap) {
  load_policy("[Keywords]\r\n1=1,8,DROPTABLE\r\n2=1,8,SOMEWHATLONGERKEYWORD\r\n");
  int32_t keywords = counter(COUNTER_KEYWORDS);
  std::string head = "POST /index.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 40\r\n\r\n";
  // 31 + 9 = 40 bytes, the Content-Length above. The keyword starts at offset 31.
  std::string body = std::string(31, 'a') + "DROPTABLE";
  ASSERT_EQ(body.size(), 40u);
  size_t split = body.find("TABLE");
  // "TABLE" starts at body offset 35, so the reads carry the head with 10 body bytes, then 25
  // bytes ending in "DROP", then "TABLE". No read holds the whole keyword; it is found only if the
  // end of one is kept for the next.
  auto result = webhost::drive_request(site, {filter.get()}, head + body, {head.size() + 10, split - 10});
  EXPECT_GE(result.calls(SF_NOTIFY_READ_RAW_DATA), 3u);
  EXPECT_TRUE(result.finished());
  EXPECT_EQ(result.status_code(), 406);
  EXPECT_EQ(counter(COUNTER_KEYWORDS), keywords + 1);
}

TEST_F(DispatchTest, FormBodyIsCheckedAsSentAndDecoded) {
  load_policy("[Keywords]\r\n1=1,8,ABC\r\n");
  // The escapes decode to "ABC". The bytes as sent do not contain the keyword, so only the decoded
  // form can match.
  std::string body = "x=%41%42%43";
  std::string request =
      "POST /index.htm HTTP/1.1\r\nHost: a\r\nContent-Type: application/x-www-form-urlencoded\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  auto result = webhost::drive_request(site, {filter.get()}, request);
  EXPECT_EQ(result.status_code(), 406);
  // Without the form content type only the bytes as sent are searched.
  request.replace(request.find("application/x-www-form-urlencoded"), 33, "text/plain");
  result = webhost::drive_request(site, {filter.get()}, request);
  EXPECT_EQ(result.status_code(), 200);
}

// Byte 0 listed for post data refuses a body holding one, not every request.
TEST_F(DispatchTest, ZeroByteInThePostTableLeavesRequestsWithoutBodyAlone) {
  load_policy("[Shellcode]\r\nPost=1,0\r\n");
  auto get = webhost::drive_request(site, {filter.get()}, "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_EQ(get.status_code(), 200);
  std::string head = "POST /index.htm HTTP/1.1\r\nHost: a\r\nContent-Length: 3\r\n\r\n";
  EXPECT_EQ(webhost::drive_request(site, {filter.get()}, head + "a=b").status_code(), 200);
  // The explicit length keeps the zero byte; built from the literal alone, the string would end at
  // "a=" and fall short of the declared 3 bytes. The two posts differ only in their last byte, so
  // that byte decides the refusal.
  EXPECT_EQ(webhost::drive_request(site, {filter.get()}, head + std::string("a=\0", 3)).status_code(), 406);
}

}  // namespace
