// A site file whose URL policies leave "/" out, through the real web host and
// filter after a reload: no request passes unchecked; a path outside the
// listed folders is held against the site's first URL policy, even beside an
// entry without a prefix, and every load names the gap in the event log.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "filter/tests/demo_policy.h"
#include "platform/event_log.h"
#include "platform/profile.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/demo_webhost.h"
#include "tests/webhost_fixture.h"

namespace {

std::string get(const std::string& target) { return "GET " + target + " HTTP/1.1\r\nHost: x\r\n\r\n"; }

class SiteWithoutRootPolicyTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    demo = testpolicy::lay_demo(sysroot.path());
    ASSERT_FALSE(demo.install.empty());
    std::string error;
    ASSERT_TRUE(e2e::start_demo_webhost(sysroot.path(), demo.site, webhost, error)) << error;
    port = webhost.port();
  }

  // Runs the refresh handshake tool; its exit code.
  int refresh() {
    std::string command =
        std::string(VG_REFRESH_BINARY) + " --sysroot '" + sysroot.path().string() + "' >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  testpolicy::DemoInstall demo;
  e2e::WebhostProcess webhost;
  uint16_t port = 0;
};

// What a hand edit leaves as the site's second [url] entry beside the
// /scripts/ policy: none, or the root policy without its prefix (an empty
// prefix governs no path by itself).
struct SecondEntry {
  const char* label;
  const char* value;  // nullptr: the line is gone
};

void PrintTo(const SecondEntry& entry, std::ostream* out) { *out << entry.label; }

class SiteWithoutRootPolicy : public SiteWithoutRootPolicyTest,
                              public ::testing::WithParamInterface<SecondEntry> {};

TEST_P(SiteWithoutRootPolicy, PathsOutsideItsFoldersAreInspectedUnderItsFirstUrlPolicy) {
  // The site's [url] reduced to the /scripts/ policy and the second entry of the row.
  const std::string web1 = (demo.install / "Policies" / "web1.ini").string();
  ASSERT_TRUE(WritePrivateProfileStringA("url", "2", GetParam().value, web1.c_str()));
  ASSERT_TRUE(WritePrivateProfileStringA("url", "1", "web1-1,0,/scripts/", web1.c_str()));
  ASSERT_EQ(refresh(), 0);

  // 600 bytes of short fields: within every limit of the global policy.
  std::string many_fields;
  for (int i = 0; i < 50; ++i) many_fields += "v=123456789&";
  // The /scripts/ policy refuses with a redirect to /blocked.htm, forbids <%,
  // allows no HEAD and a query of 512 bytes at most: its answers outside
  // /scripts/ show which policy held the request.
  const struct {
    const char* label;
    std::string bytes;
    int status;
  } rows[] = {
      {"global keyword outside the folder", get("/hello.txt?q=<script>"), 302},
      {"global keyword at the root", get("/?q=<script>"), 302},
      {"folder's keyword outside the folder", get("/hello.txt?q=<%25"), 302},
      {"folder's query limit outside the folder", get("/hello.txt?" + many_fields), 302},
      {"method the folder refuses", "HEAD /hello.txt HTTP/1.1\r\nHost: x\r\n\r\n", 302},
      {"method no policy allows", "PUT /hello.txt HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 302},
      {"keyword in the folder itself", get("/scripts/search.htm?q=<%25"), 302},
      {"missing file outside the folder", get("/missing.htm"), 404},
      {"clean document", get("/hello.txt"), 200},
      {"clean document below another folder", get("/docs/guide.htm?topic=install"), 200},
      {"clean page in the folder", get("/scripts/search.htm?q=x"), 200},
  };
  for (const auto& row : rows) {
    e2e::HttpResponse response = e2e::http_exchange(port, row.bytes);
    EXPECT_EQ(response.status, row.status) << row.label << ":\n" << response.head;
    if (row.status == 302) {
      EXPECT_EQ(response.header("Location"), "/blocked.htm") << row.label;
    }
  }

  // The reload still names the site whose policy lacks "/", and what holds such paths now.
  bool reported = false;
  for (const auto& entry : platform::read_event_log()) {
    reported |= entry.data.find("Site 1 (") != std::string::npos &&
                entry.data.find(
                    "no URL policy for / is loaded; requests outside its URL policies are "
                    "inspected under its first one, [url] 1 (/SCRIPTS/)") != std::string::npos;
  }
  EXPECT_TRUE(reported);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

INSTANTIATE_TEST_SUITE_P(SecondEntries, SiteWithoutRootPolicy,
                         ::testing::Values(SecondEntry{"Removed", nullptr},
                                           SecondEntry{"EmptyPrefix", "web1-0,0,"},
                                           SecondEntry{"NoPrefixField", "web1-0,0"},
                                           SecondEntry{"NameOnly", "web1-0"}),
                         [](const auto& entry) { return std::string(entry.param.label); });

}  // namespace
