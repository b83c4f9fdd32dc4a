// The site policy manager's test ground: a temporary system root with the
// computer name, the language tables and the control's ProgID in the
// registry; an install root with the settings template, docs/ and the filter
// library; a metabase with site 1 on a free loopback port (folders a, a/a1
// and b, a virtual directory "vdir" without a folder of its name); W3SVC
// configured as webhost; and an in-process console (the same object
// vg-console hands over) with a status label that records every caption.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/system_api.h"
#include "common/testing/seeded_system.h"
#include "platform/console/console_object.h"
#include "platform/console/debug_log.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/metabase.h"
#include "platform/registry.h"
#include "platform/resources/resource_servers.h"
#include "platform/scm/scm.h"
#include "platform/testsupport/loopback_port.h"
#include "platform/testsupport/scm_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"
#include "sitemanager/manage_sites.h"
#include "tests/webhost_fixture.h"

namespace sites::testing {

// A status label whose every Caption is kept, in order.
class RecordingLabel : public dispatch::TableObject {
 public:
  RecordingLabel() : TableObject("Label") {
    property(
        "Caption",
        [this](dispatch::Args&) { return dispatch::Variant(captions.empty() ? "" : captions.back()); },
        [this](dispatch::Args&, const dispatch::Variant& v) { captions.push_back(dispatch::CStr(v)); });
  }
  std::vector<std::string> captions;
};

inline console::HostConfig console_config(const std::filesystem::path& installRoot) {
  console::HostConfig config;
  config.localId = "409";
  config.quiet = true;
  config.root = installRoot.string();
  config.docpath = "docs";
  config.policypath = "Policies";
  return config;
}

// The English text of a language number, as the shipped table has it.
inline std::string english(int number) {
  std::ifstream in(resources::shipped_tables_dir() / "VGRD_MS_RS409.clsResources.strings");
  std::string prefix = std::to_string(number) + "=";
  for (std::string line; std::getline(in, line);)
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
  return "";
}

// Members are public so that tables of cases can arrange the ground.
class SitesTest : public testsupport::ScmSysrootTest {
 public:
  static constexpr const char* COMPUTER = "WEBHOST01";

  void SetUp() override {
    ASSERT_TRUE(common::testing::seed_system(COMPUTER));
    std::filesystem::create_directories(install() / "docs");
    std::filesystem::copy_file(VG_SITES_TEMPLATE, install() / "veyrguard.settings");
    testsupport::write_text(install() / "docs" / "keywords.htm", "<p>Keywords</p>");
    std::filesystem::copy_file(VG_FILTER_LIBRARY, install() / "libVeyrguard.so");
    std::filesystem::copy_file(VG_MARBRIN_LIBRARY, install() / "libMarbrin.so");
    ASSERT_TRUE(dispatch::register_class(PROG_ID, (install() / "libMarbrin.so").string(), FACTORY_SYMBOL));
    for (const char* dir : {"a/a1", "b"}) std::filesystem::create_directories(wwwroot() / dir);
    testsupport::write_text(wwwroot() / "index.htm", "home");
    port = testsupport::free_loopback_port();
    write_metabase({{"vdir", (sysroot.path() / "elsewhere").string()}});
    create_web_service();
    previous_ = ui::set_current_presenter(&presenter);
  }
  void TearDown() override {
    ui::set_current_presenter(previous_);
    ScmSysrootTest::TearDown();
  }

  std::filesystem::path install() const { return sysroot.path() / "Program Files" / "Veyrguard"; }
  std::filesystem::path policies() const { return install() / "Policies"; }
  std::filesystem::path wwwroot() const { return sysroot.path() / "wwwroot"; }
  std::string policy_text(const std::string& name) const {
    std::filesystem::path file = policies() / name;
    return std::filesystem::exists(file) ? testsupport::read_text(file) : std::string("<missing>");
  }

  // Site 1 "Main" on 127.0.0.1:port with its root at wwwroot and the given
  // virtual directories (name, path) below its root.
  void write_metabase(const std::vector<std::pair<std::string, std::string>>& virtualDirs,
                      bool withSite = true) {
    platform::Metabase metabase;
    platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
    std::string error;
    if (!withSite) {
      ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
      return;
    }
    platform::MetabaseKey site = service.add("1", "IIsWebServer");
    site.set("ServerComment", "Main");
    site.set("ServerBindings", "127.0.0.1:" + std::to_string(port) + ":");
    platform::MetabaseKey root = site.add("Root", "IIsWebVirtualDir");
    root.set("Path", wwwroot().string());
    for (const auto& [name, path] : virtualDirs) root.add(name, "IIsWebVirtualDir").set("Path", path);
    ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
  }

  // W3SVC runs webhost on this system root.
  void create_web_service() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::string image =
        std::string("\"") + VG_WEBHOST_PROGRAM + "\" --sysroot \"" + sysroot.path().string() + "\"";
    SC_HANDLE service =
        CreateServiceA(manager, "W3SVC", "World Wide Web Publishing Service", SERVICE_ALL_ACCESS,
                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, image.c_str(),
                       nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << "error " << GetLastError();
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }

  // One request with `method` on a fresh connection.
  static e2e::HttpResponse request(int sitePort, const std::string& method, const std::string& target) {
    return e2e::http_exchange(static_cast<uint16_t>(sitePort),
                              method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }
  // The status of a request once it is `wanted`, or the last one after a
  // bounded wait (the filter loads its policies on its own thread).
  static int status_when(int sitePort, const std::string& target, int wanted,
                         const std::string& method = "GET") {
    int status = 0;
    for (int i = 0; i < 250 && status != wanted; ++i) {
      status = request(sitePort, method, target).status;
      if (status != wanted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
  }

  // The debug log as lines.
  std::vector<std::string> debug_lines() const { return console::read_debug_lines(); }
  bool logged(const std::string& line) const {
    auto lines = debug_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  bool logged_prefix(const std::string& prefix) const {
    for (const auto& line : debug_lines())
      if (line.rfind(prefix, 0) == 0) return true;
    return false;
  }
  void clear_log() const { std::filesystem::remove(console::debug_log_path()); }

  // A new console over the install root (quiet, "409").
  std::shared_ptr<console::Console> make_console() {
    return std::make_shared<console::Console>(console_config(install()));
  }

  // A control started as the console starts it; each step must succeed.
  std::shared_ptr<ManageSites> started_control() {
    auto ctrl = std::make_shared<ManageSites>();
    EXPECT_TRUE(ctrl->init1(dispatch::Variant(std::static_pointer_cast<dispatch::Object>(host))));
    EXPECT_TRUE(ctrl->init2());
    EXPECT_TRUE(ctrl->init3(dispatch::Variant(host->form()), dispatch::Variant(host->image_list())));
    EXPECT_TRUE(ctrl->LoadData(dispatch::Variant(label)));
    return ctrl;
  }

  // Runs vg-console on this system in script mode, as a person runs it, for
  // at most `seconds`; its output goes to console.out. Its exit status.
  int run_console_script(const std::filesystem::path& script, int seconds = 200) {
    std::string command = "timeout " + std::to_string(seconds) + " '" + VG_CONSOLE_PROGRAM + "' --sysroot '" +
                          sysroot.path().string() + "' --control " + PROG_ID + " --root '" +
                          install().string() + "' --docpath docs --quiet --script '" + script.string() +
                          "' > '" + (sysroot.path() / "console.out").string() + "' 2>&1";
    return std::system(command.c_str());
  }

  // The NodeDictionary the console hands back for a node of its tree.
  dispatch::ObjectRef node_of(const std::string& key, const std::string& childKey = "") {
    auto d = std::make_shared<dispatch::Dictionary>();
    const console::OutlineNode* node = host->tree().find(key);
    d->add("KEY", key);
    d->add("TAG", node ? node->tag : std::string());
    if (!childKey.empty()) d->add("CHILD_KEY", childKey);
    return d;
  }

  int port = 0;
  ui::ScriptedPresenter presenter;
  std::shared_ptr<console::Console> host = make_console();
  std::shared_ptr<RecordingLabel> label = std::make_shared<RecordingLabel>();

 private:
  ui::ModalPresenter* previous_ = nullptr;
};

}  // namespace sites::testing
