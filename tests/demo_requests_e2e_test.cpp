// Raw requests against the demo policy through the real web host and filter:
// the evasions found with real traffic stay blocked in every spelling, and
// the ordinary requests a site needs still pass.
#include <gtest/gtest.h>

#include <string>

#include "filter/tests/demo_policy.h"
#include "platform/profile.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/demo_webhost.h"
#include "tests/webhost_fixture.h"

namespace {

using testsupport::write_text;

struct RawRequest {
  const char* label;
  std::string bytes;
  int status;
  bool closed;  // the connection ends after the response
};

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

std::string post(const std::string& type, const std::string& body) {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string chunked(const std::string& type, const std::string& framedBody) {
  return "POST / HTTP/1.1\r\nHost: x\r\nContent-Type: " + type + "\r\nTransfer-Encoding: chunked\r\n\r\n" +
         framedBody;
}

const std::string FORM = "application/x-www-form-urlencoded";

class DemoRequestsTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    demo = testpolicy::lay_demo(sysroot.path());
    ASSERT_FALSE(demo.install.empty());
    // One more URL policy, for a folder whose paths may hold bytes 128-255.
    const std::string web1 = (demo.install / "Policies" / "web1.ini").string();
    ASSERT_TRUE(WritePrivateProfileStringA("url", "3", "web1-2,1,/intl/", web1.c_str()));
    write_text(demo.install / "Policies" / "web1-2.ini", "[Shellcode]\r\nURL=0\r\n");
    write_text(demo.site / "intl" / "caf\xC3\xA9.htm", "<html>caf\xC3\xA9</html>\n");
    // A default page for the stricter folder, and a URL policy written
    // without its final '/' beside names that only begin like it.
    write_text(demo.site / "scripts" / "default.htm", "<html>scripts</html>\n");
    ASSERT_TRUE(WritePrivateProfileStringA("url", "4", "web1-3,1,/docs", web1.c_str()));
    write_text(demo.install / "Policies" / "web1-3.ini", "[Keywords]\r\n1=1,15,SECRET\r\n");
    write_text(demo.site / "docs.bak", "old docs\n");
    write_text(demo.site / "docsextra" / "x.htm", "<html>extra</html>\n");
    std::string error;
    ASSERT_TRUE(e2e::start_demo_webhost(sysroot.path(), demo.site, webhost, error)) << error;
    port = webhost.port();
  }

  testpolicy::DemoInstall demo;
  e2e::WebhostProcess webhost;
  uint16_t port = 0;
};

TEST_F(DemoRequestsTest, EvasionsStayBlockedAndOrdinaryRequestsPass) {
  const std::string alertPage = e2e::http_get(port, "/?q=<script>").body;
  ASSERT_FALSE(alertPage.empty());
  const RawRequest rows[] = {
      // Escaped lower-case letters and '+' for spaces, in the query and in a form body.
      {"escaped keyword", get("/?q=%3Cscript%3E"), 406, true},
      {"escaped lower-case letter", get("/?q=%3C%73cript%3E"), 406, true},
      {"escaped letter before a space", get("/?q=%75nion%20select"), 406, true},
      {"plus for spaces", get("/?q=1+UNION+SELECT+2"), 406, true},
      {"plus after an escape", get("/?q=1%27+OR+1=1"), 406, true},
      {"form: escaped lower-case letters", post(FORM, "q=%3C%73%63%72%69%70%74%3E"), 406, true},
      {"form: plus for spaces", post(FORM, "q=1+UNION+SELECT+2"), 406, true},
      {"form: long value", post(FORM, "a=" + std::string(3000, 'x')), 406, true},
      // Every spelling of a path gets the policy of the path.
      {"stricter folder", get("/scripts/search.htm?q=<%25"), 302, true},
      {"dot segment", get("/./scripts/search.htm?q=<%25"), 302, true},
      {"double slash", get("//scripts/search.htm?q=<%25"), 302, true},
      {"escaped dot segment", get("/%2e/scripts/search.htm?q=<%25"), 302, true},
      {"dot-dot within the root", get("/docs/../scripts/search.htm?q=<%25"), 302, true},
      {"HEAD through a double slash", "HEAD //scripts/search.htm HTTP/1.1\r\nHost: x\r\n\r\n", 302, true},
      {"dot-dot above the root", get("/../default.htm"), 400, true},
      {"escaped dot-dot above the root", get("/%2E%2E/default.htm"), 400, true},
      // A target that is no path from the root never reaches a laxer policy.
      {"relative path", get("scripts/search.htm?q=<%25"), 400, true},
      {"relative HEAD", "HEAD scripts/search.htm HTTP/1.1\r\nHost: x\r\n\r\n", 400, true},
      {"relative with a dot segment", get("./scripts/search.htm?q=<%25"), 400, true},
      {"relative with a double slash", get("scripts//search.htm?q=<%25"), 400, true},
      {"absolute form", get("http://x/scripts/search.htm?q=<%25"), 302, true},
      // The folder asked for without its final '/' is the folder.
      {"folder without its slash", get("/scripts?q=<%25"), 302, true},
      {"HEAD of the folder without its slash", "HEAD /scripts HTTP/1.1\r\nHost: x\r\n\r\n", 302, true},
      {"prefix without its slash: the folder", get("/docs?q=secret"), 406, true},
      {"prefix without its slash: below it", get("/docs/guide.htm?q=secret"), 406, true},
      // Field names that are no token; a GET framed as chunked.
      {"at sign in a field name", "GET / HTTP/1.1\r\nHost: x\r\nFo@: x\r\n\r\n", 400, true},
      {"empty field name", "GET / HTTP/1.1\r\nHost: x\r\n: Bar\r\n\r\n", 400, true},
      {"control byte in a field name", "GET / HTTP/1.1\r\nHost: x\r\nA\x7F: b\r\n\r\n", 400, true},
      {"chunked GET", "GET / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200, true},
      {"chunked HEAD", "HEAD / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 200,
       true},
      // Chunked bodies are checked without their framing.
      {"keyword in one chunk", chunked("text/plain", "8\r\n<script>\r\n0\r\n\r\n"), 406, true},
      {"keyword across chunks", chunked("text/plain", "4\r\n<scr\r\n4\r\nipt>\r\n0\r\n\r\n"), 406, true},
      {"escaped keyword across chunks", chunked(FORM, "a\r\nq=%3C%73cr\r\n6\r\nipt%3E\r\n0\r\n\r\n"), 406,
       true},
      // What must still pass.
      {"home page", get("/"), 200, false},
      {"document", get("/docs/guide.htm"), 200, false},
      {"document with a query", get("/docs/guide.htm?topic=install"), 200, false},
      {"HEAD of the home page", "HEAD / HTTP/1.1\r\nHost: x\r\n\r\n", 200, false},
      {"form post", post(FORM, "name=value&city=Z%C3%BCrich+am+See"), 200, false},
      {"chunked form post", chunked(FORM, "a\r\nname=value\r\n0\r\n\r\n"), 200, false},
      {"chunk extension", chunked(FORM, "5;name=value\r\na=b&c\r\n0\r\n\r\n"), 200, false},
      {"encoded UTF-8 path where allowed", get("/intl/caf%C3%A9.htm"), 200, false},
      {"folder without its slash is redirected", get("/scripts"), 301, false},
      {"the folder's default page", get("/scripts/"), 200, false},
      {"a name that only begins like a folder", get("/docs.bak?q=secret"), 200, false},
      {"a folder that only begins like one", get("/docsextra/x.htm?q=secret"), 200, false},
  };
  for (const RawRequest& row : rows) {
    SCOPED_TRACE(row.label);
    e2e::HttpClient client(port);
    ASSERT_TRUE(client.send(row.bytes));
    e2e::HttpResponse response = client.read_response(row.bytes.starts_with("HEAD "));
    EXPECT_EQ(response.status, row.status);
    if (row.closed) {
      EXPECT_TRUE(client.wait_closed());
    } else {
      ASSERT_TRUE(client.send(get("/hello.txt")));
      EXPECT_EQ(client.read_response().status, 200);
    }
  }
}

// A blocked HEAD gets the head a blocked GET gets, its length included, and
// no page after it.
TEST_F(DemoRequestsTest, BlockedHeadGetsNoPage) {
  e2e::HttpResponse blockedGet = e2e::http_get(port, "/?q=<script>");
  ASSERT_EQ(blockedGet.status, 406);
  e2e::HttpClient client(port);
  ASSERT_TRUE(client.send("HEAD /?q=<script> HTTP/1.1\r\nHost: x\r\n\r\n"));
  // Read as if a body were due: none may come before the server closes.
  e2e::HttpResponse response = client.read_response(false);
  EXPECT_EQ(response.status, 406);
  EXPECT_EQ(response.header("Content-Length"), std::to_string(blockedGet.body.size()));
  EXPECT_FALSE(response.complete);
  EXPECT_TRUE(response.closed);
}

}  // namespace
