// Which URL policy a request is held against, through the in-process web
// host and straight through the dispatcher: every spelling of a path gets the
// policy of the folder it names, a folder without its final '/' the folder's
// own, and a URL that is no path from the root is refused whoever hands it on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "filter/counters.h"
#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/tests/demo_host_fixture.h"
#include "filter/tests/request_test_support.h"
#include "filter/thread_registry.h"
#include "platform/profile.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/webhost/driver.h"

namespace {

using testpolicy::DEMO_SITE;

class UrlPolicyChoiceTest : public testpolicy::DemoHostTest {
 protected:
  void SetUp() override {
    DemoHostTest::SetUp();
    if (HasFatalFailure()) return;
    // A folder with a default page, and a URL policy written without its
    // final '/' that forbids a word the root policy allows.
    testsupport::write_text(demo.site / "scripts" / "default.htm", "<html>scripts</html>\n");
    testsupport::write_text(demo.site / "docs.bak", "old docs\n");
    testsupport::write_text(demo.site / "docsextra" / "x.htm", "<html>extra</html>\n");
    const std::string web1 = (demo.install / "Policies" / "web1.ini").string();
    ASSERT_TRUE(WritePrivateProfileStringA("url", "3", "web1-3,1,/docs", web1.c_str()));
    testsupport::write_text(demo.install / "Policies" / "web1-3.ini", "[Keywords]\r\n1=1,15,SECRET\r\n");
    load();
  }
};

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }
std::string head(const std::string& target) { return "HEAD " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

// One row per raw request: the status of its answer and whether the
// connection closes after it (a request behind it is then never answered).
TEST_F(UrlPolicyChoiceTest, RawRequestsGetThePolicyOfTheFolderTheyName) {
  const struct {
    const char* label;
    std::string bytes;
    int status;
    bool closed;
  } rows[] = {
      // The stricter folder, however its path is written.
      {"folder's keyword", get("/scripts/search.htm?q=<%25"), 302, true},
      {"folder without its slash", get("/scripts?q=<%25"), 302, true},
      {"HEAD of the folder without its slash", head("/scripts"), 302, true},
      {"HEAD of the folder", head("/scripts/"), 302, true},
      {"folder in another case", get("/SCRIPTS?q=<%25"), 302, true},
      {"absolute form", get("https://x/scripts/search.htm?q=<%25"), 302, true},
      {"absolute form, folder without its slash", get("http://x/scripts?q=<%25"), 302, true},
      // Targets that are no path from the root never reach a laxer policy.
      {"relative path", get("scripts/search.htm?q=<%25"), 400, true},
      {"relative HEAD", head("scripts/search.htm"), 400, true},
      {"relative with a dot segment", get("./scripts/search.htm?q=<%25"), 400, true},
      {"relative with a double slash", get("scripts//search.htm?q=<%25"), 400, true},
      {"asterisk for GET", get("*"), 400, true},
      {"asterisk for OPTIONS, a method the site refuses", "OPTIONS * HTTP/1.1\r\nHost: x\r\n\r\n", 406, true},
      // A prefix governs its folder and what lies below it, nothing beside it.
      {"prefix without slash: the folder", get("/docs?q=secret"), 406, true},
      {"prefix without slash: below it", get("/docs/guide.htm?q=secret"), 406, true},
      {"name that only begins like it", get("/docs.bak?q=secret"), 200, false},
      {"folder that only begins like it", get("/docsextra/x.htm?q=secret"), 200, false},
      // Head fields and framing the host refuses or closes after.
      {"at sign in a field name", "GET / HTTP/1.1\r\nFo@: x\r\n\r\n", 400, true},
      {"empty field name", "GET / HTTP/1.1\r\n: Bar\r\n\r\n", 400, true},
      {"control byte in a field name", "GET / HTTP/1.1\r\nA\x02: b\r\n\r\n", 400, true},
      {"chunked GET", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, true},
      {"chunked HEAD", "HEAD / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200,
       true},
      // What passes.
      {"folder without its slash is redirected", get("/scripts"), 301, false},
      {"folder's default page", get("/scripts/"), 200, false},
      {"document", get("/docs/guide.htm?topic=install"), 200, false},
  };
  const std::string next = get("/hello.txt");
  for (const auto& row : rows) {
    for (size_t piece : {size_t{0}, size_t{1}}) {
      webhost::DriverConnection connection(site, {filter.get()});
      std::vector<size_t> pieces;
      if (piece != 0) pieces.assign(row.bytes.size() + next.size(), piece);
      webhost::DriverResult result = connection.send(row.bytes + next, pieces);
      EXPECT_EQ(result.status_code(), row.status) << row.label << " in pieces of " << piece;
      EXPECT_EQ(result.closed, row.closed) << row.label << " in pieces of " << piece;
      const size_t second = result.response.find("HTTP/1.1 200 OK", 1);
      EXPECT_EQ(second == std::string::npos, row.closed) << row.label << ":\n" << result.response;
    }
  }
}

// A host that hands the filter a URL without its leading '/' gets it refused
// as malformed, with the block response of the folder it names.
TEST_F(UrlPolicyChoiceTest, UrlWithoutALeadingSlashFromAnyHostIsRefusedUnderItsFolder) {
  testsupport::BusListener bus;
  const struct {
    const char* url;
    const char* method;
    const char* answer;  // the status line the filter sends
  } rows[] = {
      {"scripts/search.htm", "GET", "HTTP/1.1 302"},
      {"SCRIPTS/SEARCH.HTM", "HEAD", "HTTP/1.1 302"},
      {"./scripts/search.htm", "GET", "HTTP/1.1 302"},
      {"scripts//search.htm", "GET", "HTTP/1.1 302"},
      {"scripts", "GET", "HTTP/1.1 302"},
      {"docs/guide.htm", "GET", "HTTP/1.1 406 Not Acceptable"},
      {"*", "GET", "HTTP/1.1 406 Not Acceptable"},
  };
  size_t reported = 0;
  for (const auto& row : rows) {
    testpolicy::FakeServer server;
    server.siteId = DEMO_SITE;
    server.pfc()->pFilterContext = nullptr;
    const std::string raw = std::string(row.method) + " " + row.url + " HTTP/1.1\r\nHost: x\r\n\r\n";
    server.variables = {{"REMOTE_HOST", "10.0.0.1"},
                        {"URL", row.url},
                        {"REQUEST_METHOD", row.method},
                        {"ALL_RAW", "Host: x\r\n"},
                        {"QUERY_STRING", ""}};
    std::string bytes = raw;
    HTTP_FILTER_RAW_DATA data{bytes.data(), static_cast<DWORD>(bytes.size()), 0, 0};
    FilterProc(server.pfc(), SF_NOTIFY_READ_RAW_DATA, &data);
    FilterProc(server.pfc(), SF_NOTIFY_PREPROC_HEADERS, nullptr);
    std::string path = (demo.site / "default.htm").string();
    HTTP_FILTER_URL_MAP urlMap{row.url, path.data(), static_cast<DWORD>(path.size() + 1)};
    const int32_t before = counter_value(DEMO_SITE, COUNTER_RFC);
    EXPECT_EQ(FilterProc(server.pfc(), SF_NOTIFY_URL_MAP, &urlMap), SF_STATUS_REQ_FINISHED) << row.url;
    EXPECT_TRUE(server.response.starts_with(row.answer)) << row.url << ": " << server.response;
    EXPECT_EQ(counter_value(DEMO_SITE, COUNTER_RFC), before + 1) << row.url;
    auto events = bus.wait_for(++reported);
    ASSERT_EQ(events.size(), reported) << row.url;
    EXPECT_EQ(events.back().pair("Keyword"),
              "Failed in VerifyRFC( no URL without a leading / - No Useragent)");
    FilterProc(server.pfc(), SF_NOTIFY_END_OF_REQUEST, nullptr);
  }
}

}  // namespace
