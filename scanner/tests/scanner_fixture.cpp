// The scanner's test machine.
#include "scanner/tests/scanner_fixture.h"

#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "common/testing/seeded_system.h"
#include "platform/console/debug_log.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/metabase.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/ui/current_presenter.h"
#include "scanner/stat_value.h"

namespace scannertest {

// Prepares a machine with a seeded registry, a metabase with two sites and statistics files
// written by the real vg-statgen process. A test sets switches or plants values, calls start() to
// host a new control, then uses click() to select a node. Results are checked against the debug
// log and against points read straight from the statistics file. The library is linked into
// library_dir(), the same folder start() hands to the control for its options file.
void ScannerTest::SetUp() {
  ASSERT_TRUE(common::testing::seed_system("PC1"));
  ASSERT_TRUE(platform::write_registry_string(scanner::INSTALL_KEY, "Path", install().string()));
  std::filesystem::create_directories(library_dir());
  std::filesystem::create_symlink(VG_OSTREL, library_dir() / "libOstrel.so");
  ASSERT_TRUE(dispatch::register_class("Ostrel.Activity_Scanner", (library_dir() / "libOstrel.so").string(),
                                       "VG_CreateActivityScanner"));
  write_metabase({{"1", "Default Web Site"}, {"3", "Shop"}});
  ASSERT_EQ(statgen({"--site", "1"}), 0);
  ASSERT_EQ(statgen({"--site", "3", "--seed", "7"}), 0);
  ui::set_current_presenter(&presenter);
}

void ScannerTest::TearDown() {
  // The global pointer refers to this fixture's presenter, so it is cleared before the fixture
  // goes away.
  ui::set_current_presenter(nullptr);
  control.reset();
}

void ScannerTest::write_metabase(const std::vector<std::pair<std::string, std::string>>& servers,
                                 bool withService) {
  platform::Metabase metabase;
  // Without the service key the control's site enumeration has nothing to bind to, which is how
  // tests provoke its error lines.
  if (withService) {
    platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
    service.add("Filters", "IIsFilters");
    for (const auto& [number, comment] : servers)
      service.add(number, "IIsWebServer").set("ServerComment", comment);
  }
  std::string error;
  ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
}

int ScannerTest::statgen(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<std::string> all{VG_STATGEN, "--root", install().string()};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in all, which must not change from here until execv.
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(VG_STATGEN, argv.data());
    // Reached only when execv fails. _exit ends the child without running the exit handlers it
    // shares with the test process.
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal gives -1, which no exit code can equal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void ScannerTest::set_switch(const std::string& site, const std::string& value) {
  ASSERT_TRUE(platform::write_registry_string(scanner::SWITCH_KEY, ("web-" + site).c_str(), value));
}

std::string ScannerTest::read_switch(const std::string& site) const {
  std::string value;
  platform::read_registry_string(scanner::SWITCH_KEY, ("web-" + site).c_str(), value);
  return value;
}

void ScannerTest::start() {
  std::error_code ec;
  // Tests may call start() several times, so the old log is removed to keep logged() from matching
  // lines of an earlier run.
  std::filesystem::remove(console::debug_log_path(), ec);
  host = std::make_shared<console::Console>(console::HostConfig{});
  control = std::make_shared<scanner::ActivityScanner>(library_dir().string());
  // The start-up calls run in the order init1, init2, init3, LoadData, and the first one to return
  // false ends the sequence.
  ASSERT_TRUE(dispatch::CBool(dispatch::call(control, "init1", {dispatch::Variant(host)})));
  ASSERT_TRUE(dispatch::CBool(dispatch::call(control, "init2")));
  ASSERT_TRUE(dispatch::CBool(dispatch::call(
      control, "init3", {dispatch::Variant(host->form()), dispatch::Variant(host->image_list())})));
  ASSERT_TRUE(
      dispatch::CBool(dispatch::call(control, "LoadData", {dispatch::Variant(host->status_label())})));
}

void ScannerTest::click(const std::string& tag, int button) {
  auto node = std::make_shared<dispatch::Dictionary>();
  node->add("KEY", tag);
  node->add("TAG", tag);
  // The tree event selects the site and must come first, because ProcessClick acts on the site
  // already selected.
  dispatch::call(control, "ProcessTreeEvent", {0, dispatch::Variant(node)});
  dispatch::call(control, "ProcessClick", {0, button, 0, 100, 100});
}

std::vector<std::string> ScannerTest::log_lines() const {
  std::vector<std::string> lines;
  std::error_code ec;
  if (!std::filesystem::exists(console::debug_log_path(), ec)) return lines;
  std::istringstream in(testsupport::read_text(console::debug_log_path()));
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// The whole line must match, not just a part of it.
bool ScannerTest::logged(const std::string& line) const {
  for (const auto& l : log_lines())
    if (l == line) return true;
  return false;
}

std::vector<double> ScannerTest::file_points(const std::string& site, const std::string& section) const {
  std::vector<double> out;
  // Keys run from newest to oldest but a chart runs from oldest to newest, so reading starts at
  // key 91: key 50 lands at index 41 and key 1 comes last. A missing or unreadable count adds 0,
  // which keeps the later points in their slots.
  for (int k = scanner::kPoints; k >= 1; --k) {
    int64_t count = 0;
    scanner::ParseStatCount(platform::profile_read(stats(site), section, std::to_string(k), ""), count);
    out.push_back(static_cast<double>(count));
  }
  return out;
}

}  // namespace scannertest
