// The outline switches and the hand-off against the running filter: the
// control driven by vg-console in script mode, webhost as W3SVC with the
// filter armed, and requests on loopback that show what the filter enforces.
#include <chrono>
#include <thread>

#include "common/service_procedures.h"
#include "common/testing/fake_host.h"
#include "platform/profile.h"
#include "sitemanager/tests/sites_fixture.h"
#include "tests/webhost_fixture.h"

namespace sites {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class SwitchesEndToEnd : public testing::SitesTest {
 protected:
  void SetUp() override {
    SitesTest::SetUp();
    fs::create_directories(wwwroot() / "docs");
    testsupport::write_text(wwwroot() / "docs" / "index.htm", "docs");
    platform::Metabase metabase;
    std::string error;
    ASSERT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    metabase.find("LM/W3SVC").add("Filters", "IIsFilters").set("FilterLoadOrder", "");
    ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
    fake.quietMode = true;
    g.gHost = &fake;
    g.gMetabasePath = std::string("IIS://") + COMPUTER + "/W3Svc";
    g.gFilterDllPath = (install() / "libVeyrguard.so").string();
  }

  // One run of vg-console in script mode over the install root; its output.
  std::string run_console(const std::string& script, bool updateRequest = false) {
    fs::path file = sysroot.path() / "step.script";
    testsupport::write_text(file, script);
    std::vector<std::string> args{"--control", PROG_ID,   "--root",   install().string(), "--docpath",
                                  "docs",      "--quiet", "--script", file.string()};
    if (updateRequest) args.push_back("--update-request");
    e2e::WebhostProcess console;
    std::string error;
    EXPECT_TRUE(console.start_program(VG_CONSOLE_PROGRAM, sysroot.path(), error, args, 120s, false)) << error;
    int status = console.wait_exit(240s);
    EXPECT_EQ(status, 0) << console.output();
    return console.output();
  }

  // The policy file set from a first start, then the filter armed and webhost started.
  void arm() {
    run_console("dump\n");
    ASSERT_TRUE(common::AddFilter(g)) << fake_log();
    ASSERT_EQ(common::StartWebServices(g), 0u) << fake_log();
    ASSERT_EQ(status_when(ATTACK, 406), 406) << fake_log();
  }

  // The status of a request once it is `wanted`, or the last one after a
  // bounded wait (the filter loads its policies on its own thread).
  int status_when(const std::string& target, int wanted) {
    int status = 0;
    for (int i = 0; i < 250 && status != wanted; ++i) {
      status = e2e::http_get(port, target).status;
      if (status != wanted) std::this_thread::sleep_for(20ms);
    }
    return status;
  }
  std::string fake_log() const {
    std::string text;
    for (const std::string& line : fake.lines) text += line + "\n";
    return text;
  }
  // The programs of the running services: W3SVC alone here.
  static std::vector<pid_t> web_server_pids() {
    std::vector<pid_t> pids;
    for (const auto& service : platform::scm::running_service_pids()) pids.push_back(service.program);
    return pids;
  }

  static constexpr const char* ATTACK = "/?q=<script>";
  common::testing::FakeHost fake;
  common::Globals g;
};

TEST_F(SwitchesEndToEnd, UnsecuredSiteIsNotFilteredUntilSecuredAgain) {
  arm();
  run_console("answer menu " + testing::english(1801) +
              "\nexpand DetectedComputerName\nrightclick Web1\ntool ID_VGRD_ApplyChanges\n");
  EXPECT_EQ(e2e::http_get(port, ATTACK).status, 200);
  run_console("answer menu " + testing::english(1800) +
              "\nexpand DetectedComputerName\nrightclick Web1\ntool ID_VGRD_ApplyChanges\n");
  EXPECT_EQ(e2e::http_get(port, ATTACK).status, 406);
}

// Three plain right clicks in one run: each menu must offer the switch the
// previous choice left, and the last choice is what the filter enforces.
TEST_F(SwitchesEndToEnd, SiteSwitchedBackAndForthInOneRunKeepsTheLastChoice) {
  arm();
  const std::string unsecure = testing::english(1801), secure = testing::english(1800);
  run_console("answer menu " + unsecure + "\nanswer menu " + secure + "\nanswer menu " + unsecure +
              "\nexpand DetectedComputerName\nrightclick Web1\nrightclick Web1 0\nrightclick Web1 0\n"
              "tool ID_VGRD_ApplyChanges\n");
  EXPECT_EQ(e2e::http_get(port, ATTACK).status, 200);
  EXPECT_EQ(platform::profile_read(policies() / "option.ini", "unsecured webs", "1", ""), "1");
  EXPECT_EQ(platform::profile_read(policies() / "option.ini", "webs", "1", ""), "");
}

TEST_F(SwitchesEndToEnd, FolderWithoutFileCheckGetsTheServersOwnNotFound) {
  arm();
  e2e::HttpResponse before = e2e::http_get(port, "/docs/missing.htm");
  EXPECT_EQ(before.status, 404);
  EXPECT_NE(before.body.find("Web Server Security Alert"), std::string::npos) << before.body;
  run_console(
      "answer yes\nexpand DetectedComputerName\nexpand Web1\nrightclick \"Web1\x7f"
      "docs\" 2\n"
      "tool ID_VGRD_ApplyChanges\n");
  e2e::HttpResponse after = e2e::http_get(port, "/docs/missing.htm");
  EXPECT_EQ(after.status, 404);
  EXPECT_NE(after.body.find("<h1>404 Not Found</h1>"), std::string::npos) << after.body;
  EXPECT_EQ(e2e::http_get(port, "/docs/index.htm?q=<script>").status, 406);  // the rest still holds
}

TEST_F(SwitchesEndToEnd, ReceivedPolicyIsEnforcedWithoutRestart) {
  arm();
  fs::path received = install() / "VGRD_Policy.ini";
  fs::copy_file(policies() / "web0.ini", received);
  ASSERT_TRUE(platform::profile_write(received, "Keywords", "900", "1,3,XYZZYWORD"));
  EXPECT_EQ(e2e::http_get(port, "/?q=xyzzyword").status, 200);
  std::vector<pid_t> before = web_server_pids();
  run_console("dump\n", true);
  EXPECT_FALSE(fs::exists(received));
  EXPECT_EQ(e2e::http_get(port, "/?q=xyzzyword").status, 406);
  EXPECT_EQ(e2e::http_get(port, "/?q=plain").status, 200);
  EXPECT_EQ(web_server_pids(), before);
}

}  // namespace
}  // namespace sites
