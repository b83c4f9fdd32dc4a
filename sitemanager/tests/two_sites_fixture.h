// Two sites under one control, driven as an operator drives it: vg-console in
// script mode hosting the control by its ProgID (nothing installed by the
// test), site 1 "Main" (wwwroot, with the virtual directory "vdir" outside
// it) and site 2 "Shop" on their own loopback ports, the policy file set from
// a first start, and webhost (W3SVC) with the filter armed when a case asks.
#pragma once
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>

#include "common/service_procedures.h"
#include "common/testing/fake_host.h"
#include "platform/profile.h"
#include "sitemanager/tests/sites_fixture.h"
#include "tests/webhost_fixture.h"

namespace sites::testing {

class TwoSitesTest : public SitesTest {
 public:
  static constexpr const char* ATTACK = "/?q=<script>";

  void SetUp() override {
    SitesTest::SetUp();
    if (HasFatalFailure()) return;
    namespace fs = std::filesystem;
    secondPort = testsupport::free_loopback_port();
    fs::create_directories(shop());
    fs::create_directories(outside());
    testsupport::write_text(shop() / "default.htm", "shop");
    testsupport::write_text(outside() / "x.htm", "outside");
    platform::Metabase metabase;
    std::string error;
    ASSERT_TRUE(metabase.load(platform::metabase_file(), error)) << error;
    platform::MetabaseKey service = metabase.find("LM/W3SVC");
    service.add("Filters", "IIsFilters").set("FilterLoadOrder", "");
    platform::MetabaseKey site = service.add("2", "IIsWebServer");
    site.set("ServerComment", "Shop");
    site.set("ServerBindings", "127.0.0.1:" + std::to_string(secondPort) + ":");
    site.add("Root", "IIsWebVirtualDir").set("Path", shop().string());
    ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
    fake.quietMode = true;
    g.gHost = &fake;
    g.gMetabasePath = std::string("IIS://") + COMPUTER + "/W3Svc";
    g.gFilterDllPath = (install() / "libVeyrguard.so").string();
  }

  std::filesystem::path shop() const { return sysroot.path() / "shop"; }
  // The folder of site 1's virtual directory "vdir".
  std::filesystem::path outside() const { return sysroot.path() / "elsewhere"; }

  // One run of vg-console in script mode over the install root; its output.
  std::string run_console(const std::string& script) {
    std::filesystem::path file = sysroot.path() / "step.script";
    testsupport::write_text(file, script);
    std::vector<std::string> args{"--control", PROG_ID,   "--root",   install().string(), "--docpath",
                                  "docs",      "--quiet", "--script", file.string()};
    e2e::WebhostProcess console;
    std::string error;
    EXPECT_TRUE(console.start_program(VG_CONSOLE_PROGRAM, sysroot.path(), error, args,
                                      std::chrono::seconds(120), false))
        << error;
    int status = console.wait_exit(std::chrono::seconds(240));
    EXPECT_EQ(status, 0) << console.output();
    return console.output();
  }

  // The grid row (1-based) whose column `col` shows `text` after `steps`
  // (which select a node and a tab); 0 when there is none.
  int grid_row(const std::string& steps, const std::string& text, size_t col = 3) {
    std::filesystem::path dump = sysroot.path() / "rows.json";
    run_console(steps + "dump " + dump.string() + "\n");
    nlohmann::json state = nlohmann::json::parse(testsupport::read_text(dump));
    for (const auto& widget : state["widgets"]) {
      if (widget["type"] != "grid") continue;
      for (const auto& row : widget["rows"])
        if (row["cells"].size() >= col && row["cells"][col - 1] == text) return row["row"].get<int>();
    }
    return 0;
  }

  // The policy file set from a first start.
  void first_start() { run_console("dump\n"); }
  // The filter registered and webhost started; false when it does not block.
  bool arm() {
    return common::AddFilter(g) && common::StartWebServices(g) == 0 && status_when(port, ATTACK, 406) == 406;
  }

  std::string ini_value(const std::string& file, const std::string& section, const std::string& key) {
    return platform::profile_read(policies() / file, section, key, "<none>");
  }

  int secondPort = 0;
  common::testing::FakeHost fake;
  common::Globals g;
};

}  // namespace sites::testing
