// A previous-version site policy converted by vg-import and enforced by the
// filter in the real webhost: each old setting decides a request on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <thread>

#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/webhost_fixture.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::write_text;

class ImporterEndToEnd : public testsupport::SysrootTest {
 protected:
  fs::path www() const { return sysroot.path() / "www"; }
  fs::path old_root() const { return sysroot.path() / "old"; }
  fs::path new_root() const { return sysroot.path() / "new"; }

  fs::path program() const { return sysroot.path() / "bin" / "vg-import"; }  // its log lies beside it
  // The computer, the install root, the new root's template and a site serving www().
  void lay_machine() {
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    ASSERT_TRUE(
        platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", new_root().string()));
    fs::create_directories(new_root());
    fs::copy_file(VG_POLICY_TEMPLATE, new_root() / "veyrguard.settings");
    e2e::SiteSpec site;
    site.root = www();
    e2e::write_metabase(sysroot.path(), {site}, {e2e::FilterSpec{}});
  }
  // Bounded: an importer still running after 60 s is killed (exit 137).
  int import() {
    if (!fs::exists(program())) {
      fs::create_directories(program().parent_path());
      fs::copy_file(VG_IMPORT_BINARY, program());
    }
    std::string command = "env -u DISPLAY timeout -s KILL 60 \"" + program().string() +
                          "\" '/src=" + old_root().string() + "' '/dest=" + new_root().string() +
                          "' </dev/null >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
};

TEST_F(ImporterEndToEnd, ConvertedOldPolicyDecidesRequests) {
  lay_machine();
  const std::string name99(96, 'n'), name101(98, 'n');  // "/c/" + name: 99 and 101 bytes
  for (const std::string& file :
       std::vector<std::string>{"a/x.htm", "c/x.htm", "c/" + name99, "c/" + name101})
    write_text(www() / file, "x\n");
  write_text(old_root() / "Policies" / "1.ini",
             "[Buffers]\r\nURL=1,100\r\n"
             "[Methods]\r\nGET=1\r\nPROPFIND=1\r\n"
             "[Keywords]\r\nEVILWORD=1\r\n"
             "[WebApps]\r\nAllow FrontPage Server Extensions=1\r\n"
             "[Misc]\r\nProtect against Directory Traversal Exploits in URL=0\r\n"
             "Protect against Directory Traversal Exploits in Headers=0\r\n"
             "Protect against Directory Traversal Exploits in Query String=1\r\n"
             "Protect against Directory Traversal Exploits in Post Data=0\r\n"
             "[Paths]\r\n" +
                 www().string() + "/a,b=1\r\n" + www().string() + "/c=1\r\n" + www().string() +
                 "/_vti_bin=1\r\n");

  ASSERT_EQ(import(), 0);
  // The site takes effect once option.ini lists it, as the site manager's start-up does.
  write_text(new_root() / "Policies" / "option.ini", "[webs]\r\n1=1\r\n");
  e2e::WebhostProcess webhost;
  std::string error;
  ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
  uint16_t port = webhost.port();
  bool protectedNow = false;
  for (int i = 0; i < 3000 && !protectedNow; ++i) {
    protectedNow = e2e::http_get(port, "/c/x.htm?q=EVILWORD").status == 406;
    if (!protectedNow) std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(protectedNow) << "the converted policy never took effect";

  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"plain request", "GET /c/x.htm HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"old keyword in the query", "GET /c/x.htm?q=EVILWORD HTTP/1.1\r\nHost: a\r\n\r\n", 406},
      {"traversal in the query", "GET /c/x.htm?q=/.. HTTP/1.1\r\nHost: a\r\n\r\n", 406},
      {"traversal in a header", "GET /c/x.htm HTTP/1.1\r\nHost: a\r\nX-Path: /..\r\n\r\n", 200},
      {"URL below the old limit", "GET /c/" + name99 + " HTTP/1.1\r\nHost: a\r\n\r\n", 200},
      {"URL over the old limit", "GET /c/" + name101 + " HTTP/1.1\r\nHost: a\r\n\r\n", 406},
      {"a folder whose old name held a comma", "GET /a/x.htm HTTP/1.1\r\nHost: a\r\n\r\n", 406},
  };
  for (const Case& c : cases) EXPECT_EQ(e2e::http_exchange(port, c.request).status, c.status) << c.name;

  e2e::HttpResponse propfind = e2e::http_exchange(port, "PROPFIND /c/x.htm HTTP/1.1\r\nHost: a\r\n\r\n");
  EXPECT_NE(propfind.status, 406) << "PROPFIND was allowed by the old policy";
  // The file check is off below /_vti_bin: the web server's own 404, not the filter's page.
  e2e::HttpResponse missingDll = e2e::http_get(port, "/_vti_bin/missing.dll");
  e2e::HttpResponse missingPage = e2e::http_get(port, "/c/missing.htm");
  EXPECT_EQ(missingPage.status, 404);
  EXPECT_NE(missingPage.body.find("Security Alert"), std::string::npos) << missingPage.body;
  EXPECT_EQ(missingDll.body.find("Security Alert"), std::string::npos) << missingDll.body;
  EXPECT_EQ(webhost.stop(SIGTERM), 0);
}

// A FIFO where a policy file stands: the importer names it in its upgrade
// log and ends; the filter in the web server names it and serves on. Neither
// waits for a writer that never comes.
TEST_F(ImporterEndToEnd, FifoInPlaceOfAPolicyFileIsNamedNotWaitedOn) {
  lay_machine();
  write_text(www() / "x.htm", "x\n");
  const fs::path oldPolicy = old_root() / "Policies" / "1.ini";
  fs::create_directories(oldPolicy.parent_path());
  ASSERT_EQ(::mkfifo(oldPolicy.c_str(), 0600), 0);
  EXPECT_NE(import(), 137) << "the importer was held";
  const std::string upgradeLog = testsupport::read_text(program().parent_path() / "Upgrade.log");
  EXPECT_NE(upgradeLog.find(":err:" + oldPolicy.string() + " is a FIFO, not a file: it is not read"),
            std::string::npos)
      << upgradeLog;

  fs::remove(oldPolicy);
  write_text(oldPolicy, "[Keywords]\r\nEVILWORD=1\r\n");
  ASSERT_EQ(import(), 0);
  write_text(new_root() / "Policies" / "option.ini", "[webs]\r\n1=1\r\n");
  const fs::path sitePolicy = new_root() / "Policies" / "web1.ini";
  ASSERT_TRUE(fs::exists(sitePolicy));
  fs::remove(sitePolicy);
  ASSERT_EQ(::mkfifo(sitePolicy.c_str(), 0600), 0);
  e2e::WebhostProcess webhost;
  std::string error;
  ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
  EXPECT_TRUE(webhost.wait_for_line(sitePolicy.string() + " is a FIFO, not a file: it is not read", 60s))
      << webhost.output();
  EXPECT_TRUE(e2e::http_get(webhost.port(), "/x.htm").complete);  // it serves on
  EXPECT_EQ(webhost.stop(SIGTERM), 0);
}

}  // namespace
