// The file-monitor manager's test ground: a temporary system root with the
// language tables, drives.ini marking the root a local fixed drive, a
// console object that records EnableTool and SetToolsImageID, a scripted
// presenter, the debug log read back as lines and the file-monitor
// service installed as vg-fmon, with its report.
#pragma once
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "filemonitor/paths_ctrl.h"
#include "platform/console/debug_log.h"
#include "platform/console/host_object.h"
#include "platform/resources/resource_servers.h"
#include "platform/testsupport/scm_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/scripted_presenter.h"

namespace fmon::testing {

class TestConsole : public console::ConsoleHost {
 public:
  TestConsole() : ConsoleHost(console::HostConfig{}) {
    for (const char* name : {"EnableTool", "SetToolsImageID"})
      method(name, [this, name](dispatch::Args& a) { return record(name, a), dispatch::Variant(); });
  }
  // The last EnableTool state given to a tool: 1 enabled, 0 disabled, -1 never.
  int tool_state(const std::string& id) const {
    int state = -1;
    for (const auto& call : calls()) {
      if (call.member == "EnableTool" && call.args.size() == 2 && call.args[0].text() == id)
        state = call.args[1].integer() != 0 ? 1 : 0;
    }
    return state;
  }
};

// The console's image list: ListImages with Count and Add.
class TestImageList : public dispatch::TableObject {
 public:
  class ListImages : public dispatch::TableObject {
   public:
    ListImages() : TableObject("ListImages") {
      read_only("Count", count);
      method("Add", [this](dispatch::Args& a) {
        added.push_back(dispatch::CLng(dispatch::arg(a, 0)));
        ++count;
        return dispatch::Variant();
      });
    }
    int32_t count = 31;
    std::vector<int32_t> added;
  };
  TestImageList() : TableObject("ImageList") {
    property("ListImages", [this](dispatch::Args&) { return dispatch::Variant(images); });
  }
  std::shared_ptr<ListImages> images = std::make_shared<ListImages>();
};

class FmonTest : public testsupport::ScmSysrootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(resources::install_shipped_tables());
    std::filesystem::create_directories(libraryFolder());
    testsupport::write_text(sysroot.path() / "platform" / "drives.ini",
                            "[Drives]\n" + sysroot.path().string() + "=2\n");
    previous_ = ui::set_current_presenter(&presenter);
  }
  void TearDown() override {
    ui::set_current_presenter(previous_);
    ScmSysrootTest::TearDown();
  }

  std::filesystem::path libraryFolder() const { return sysroot.path() / "Program Files" / "Norvane" / "QMV"; }
  std::filesystem::path policyPath() const { return libraryFolder() / "qmv.ini"; }
  // A folder (created) below the system root.
  std::string folder(const std::string& name) const {
    std::filesystem::create_directories(sysroot.path() / name);
    return (sysroot.path() / name).string();
  }
  std::string file(const std::string& name) const {
    testsupport::write_text(sysroot.path() / name, "x");
    return (sysroot.path() / name).string();
  }
  void write_policy(const std::string& text) const { testsupport::write_text(policyPath(), text); }
  std::string policy() const { return testsupport::read_text(policyPath()); }

  std::vector<std::string> debug_lines() const { return console::read_debug_lines(); }
  bool logged(const std::string& line) const {
    auto lines = debug_lines();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
  void clear_log() const { std::filesystem::remove(console::debug_log_path()); }

  // The person types a path into the add-new line's Path cell.
  static void type_new_path(ui::Grid& grid, const std::string& path) {
    grid.user_select_row(ui::Grid::kNewRow);
    grid.set_col(2);
    grid.user_type(path);
  }

  // NORVANEFMON installed as vg-fmon with these switches, started on demand.
  static void create_monitor_service(const std::string& switches = "") {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE);
    ASSERT_NE(manager, nullptr);
    std::string image = std::string("\"") + VG_FMON_PROGRAM + "\"" + (switches.empty() ? "" : " " + switches);
    SC_HANDLE service = CreateServiceA(manager, "NORVANEFMON", "File monitor", SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_NE(service, nullptr) << "error " << GetLastError();
    if (service != nullptr) CloseServiceHandle(service);
    CloseServiceHandle(manager);
  }

  // Waits (bounded: `tries` times 50 ms) until the service's report in
  // <root>/reports holds `line`.
  bool report_has(const std::string& line, int tries = 400) const {
    for (int i = 0; i < tries; ++i) {
      std::ifstream in(sysroot.path() / "reports" / "fmon-report.log");
      for (std::string l; std::getline(in, l);)
        if (l == line) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }

  // A control started as the console starts it.
  std::shared_ptr<PathsCtrl> started_control() {
    auto ctrl = std::make_shared<PathsCtrl>(libraryFolder().string());
    EXPECT_TRUE(ctrl->init1(dispatch::Variant(consoleObject)));
    EXPECT_TRUE(ctrl->init2());
    EXPECT_TRUE(ctrl->init3(dispatch::Variant(), dispatch::Variant(imageList)));
    EXPECT_TRUE(ctrl->LoadData());
    return ctrl;
  }

  ui::ScriptedPresenter presenter;
  std::shared_ptr<TestConsole> consoleObject = std::make_shared<TestConsole>();
  std::shared_ptr<TestImageList> imageList = std::make_shared<TestImageList>();

 private:
  ui::ModalPresenter* previous_ = nullptr;
};

}  // namespace fmon::testing
