// A machine for the scanner's tests: computer PC1, the shipped language tables, an
// install root with statistics files written by vg-statgen, a metabase with web sites, and
// the control library registered from a folder of the test's own system root.
#pragma once
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/console/console_object.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/scripted_presenter.h"
#include "scanner/activity_scanner.h"

namespace scannertest {

class ScannerTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  std::filesystem::path install() const { return sysroot.path() / "install"; }
  std::filesystem::path library_dir() const {
    return sysroot.path() / "Program Files" / "Norvane" / "Ostrel";
  }
  std::filesystem::path stats(const std::string& site) const {
    return install() / "Stats" / ("web" + site + ".sts");
  }
  // Web servers {number, comment}; none writes an empty W3SVC; `withService` false leaves it out.
  void write_metabase(const std::vector<std::pair<std::string, std::string>>& servers,
                      bool withService = true);
  // Runs vg-statgen for the install root; its exit status.
  int statgen(const std::vector<std::string>& args);
  void set_switch(const std::string& site, const std::string& value);
  std::string read_switch(const std::string& site) const;

  // The control in process, hosted by a console object; init1 .. LoadData through dispatch.
  void start();
  // The console's selection of a node (ProcessTreeEvent) and a click on it.
  void click(const std::string& tag, int button = 1);
  // The console's debug log since the last start, one entry a line.
  std::vector<std::string> log_lines() const;
  bool logged(const std::string& line) const;
  // The counts the file holds for a section, oldest (key 91) first.
  std::vector<double> file_points(const std::string& site, const std::string& section) const;

  std::shared_ptr<console::Console> host;
  std::shared_ptr<scanner::ActivityScanner> control;
  ui::ScriptedPresenter presenter;
};

}  // namespace scannertest
