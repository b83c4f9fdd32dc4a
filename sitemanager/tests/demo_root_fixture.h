// A demo root for the control as vg-console hosts it: the demo's policy
// files (its /scripts/ URL policy among them) and site folder, a second,
// unsecured site "Shop", and vg-console runs in script mode over it, each
// leaving the dumps its script asks for.
#pragma once
#include <chrono>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/profile.h"
#include "policy/text_rules.h"
#include "sitemanager/tests/sites_fixture.h"
#include "tests/webhost_fixture.h"

namespace sites::testing {

class DemoRootTest : public SitesTest {
 public:
  static constexpr char KEY_SEPARATOR = '\x7f';  // between the parts of an outline key

  void SetUp() override {
    SitesTest::SetUp();
    if (HasFatalFailure()) return;
    namespace fs = std::filesystem;
    std::error_code error;
    fs::copy(demo_folder() / "site", wwwroot(),
             fs::copy_options::recursive | fs::copy_options::overwrite_existing, error);
    ASSERT_FALSE(error) << error.message();
    fs::create_directories(policies());
    for (const auto& entry : fs::directory_iterator(demo_folder() / "policies")) {
      std::string text = testsupport::read_text(entry.path());
      for (size_t at; (at = text.find("@SITEROOT@")) != std::string::npos;)
        text.replace(at, 10, wwwroot().string());
      testsupport::write_text(policies() / entry.path().filename(), text);
    }
    testsupport::write_text(policies() / "option.ini", testsupport::read_text(policies() / "option.ini") +
                                                           "[unsecured webs]\r\n2=1\r\n");
    fs::create_directories(shop());
    testsupport::write_text(shop() / "default.htm", "shop");
    write_two_sites();
  }

  // The demo's folder, beside the shipped settings template's.
  static std::filesystem::path demo_folder() {
    return std::filesystem::path(VG_SITES_TEMPLATE).parent_path().parent_path().parent_path() / "demo";
  }
  std::filesystem::path shop() const { return sysroot.path() / "shop"; }

  // Site 1 "Demo web site" at wwwroot, site 2 "Shop" beside it.
  void write_two_sites() {
    platform::Metabase metabase;
    platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
    int second = testsupport::free_loopback_port();
    for (const auto& [name, comment, root, on] :
         {std::tuple{"1", "Demo web site", wwwroot(), port}, std::tuple{"2", "Shop", shop(), second}}) {
      platform::MetabaseKey site = service.add(name, "IIsWebServer");
      site.set("ServerComment", comment);
      site.set("ServerBindings", "127.0.0.1:" + std::to_string(on) + ":");
      site.add("Root", "IIsWebVirtualDir").set("Path", root.string());
    }
    std::string error;
    ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
  }

  // Runs vg-console over the root with `steps`; "dump NAME" in the steps
  // writes the state into the dump of that name. Its exit status.
  int run_console(const std::string& steps) {
    std::filesystem::path script = sysroot.path() / "steps.script";
    std::string text;
    for (const std::string& line : policy::split(steps, '\n'))
      text += line.rfind("dump ", 0) == 0 ? "dump " + dump_path(line.substr(5)).string() + "\n" : line + "\n";
    testsupport::write_text(script, text);
    return run_console_script(script);
  }
  std::string console_output() { return testsupport::read_text(sysroot.path() / "console.out"); }
  std::filesystem::path dump_path(const std::string& name) { return sysroot.path() / (name + ".json"); }
  nlohmann::json dump(const std::string& name) {
    return nlohmann::json::parse(testsupport::read_text(dump_path(name)));
  }

  // The steps that show a node: the tree opened down to it.
  static std::string show(const std::string& folder) {
    std::string steps = "expand DetectedComputerName\nselect Web1\nexpand Web1\n";
    if (!folder.empty()) steps += "select Web1" + std::string(1, KEY_SEPARATOR) + folder + "\n";
    return steps;
  }

  static nlohmann::json grid_of(const nlohmann::json& state) {
    for (const auto& widget : state["widgets"])
      if (widget["type"] == "grid") return widget;
    return {};
  }
  // The grid row whose cells hold `text`; null when none does.
  static nlohmann::json row_holding(const nlohmann::json& state, const std::string& text) {
    const nlohmann::json grid = grid_of(state);
    for (const auto& row : grid["rows"])
      for (const auto& cell : row["cells"])
        if (cell == text) return row;
    return {};
  }
  static bool tool_enabled(const nlohmann::json& state, const std::string& id) {
    for (const auto& tool : state["tools"])
      if (tool["id"] == id) return tool["enabled"];
    return false;
  }

  // Registers the filter in the metabase and starts webhost on the root;
  // true once the filter refuses a keyword.
  bool start_filter() {
    platform::Metabase metabase;
    std::string error;
    if (!metabase.load(platform::metabase_file(), error)) return false;
    platform::MetabaseKey filters = metabase.find("LM/W3SVC").add("Filters", "IIsFilters");
    filters.set("FilterLoadOrder", "Veyrguard2");
    filters.add("Veyrguard2", "IIsFilter").set("FilterPath", (install() / "libVeyrguard.so").string());
    if (!metabase.save(platform::metabase_file(), error) || !webhost.start(sysroot.path(), error)) {
      ADD_FAILURE() << error;
      return false;
    }
    for (int i = 0; i < 1500; ++i) {
      if (e2e::http_get(static_cast<uint16_t>(port), "/?q=<script>").status == 406) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Every file of the policy folder with its bytes.
  std::map<std::string, std::string> policy_files() const {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(policies()))
      files[entry.path().filename().string()] = testsupport::read_text(entry.path());
    return files;
  }
  std::string ini(const std::string& file, const std::string& section, const std::string& key) const {
    return platform::profile_read(policies() / file, section, key, "<none>");
  }
  std::vector<std::string> ini_keys(const std::string& file, const std::string& section) const {
    return platform::profile_keys(policies() / file, section);
  }

  e2e::WebhostProcess webhost;
};

}  // namespace sites::testing
