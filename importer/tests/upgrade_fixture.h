// A system root for upgrade runs: a metabase with the web sites 1, 3 and 5,
// the previous version's install root with the policy files of
// fixtures/upgrade/old (placeholders filled in), and the new install root
// with the project's settings template.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/testing/fake_host.h"
#include "importer/upgrade_context.h"
#include "platform/testsupport/temp_sysroot.h"

namespace importertest {

// Public: the edge cases' set-ups work on it.
class UpgradeTest : public testsupport::SysrootTest {
 public:
  void SetUp() override;

  std::filesystem::path old_root() const { return sysroot.path() / "old"; }
  std::filesystem::path new_root() const { return sysroot.path() / "new"; }
  std::filesystem::path www() const { return sysroot.path() / "www"; }
  std::filesystem::path policies() const { return new_root() / "Policies"; }

  // Writes metabase.xml with these site ids, each rooted at www().
  void write_sites(const std::vector<std::string>& ids);
  // An old policy file, with %OLD% and %WWW% filled in.
  void write_old(const std::string& name, const std::string& text);

  // The upgrade in this process, its log lines in `host`.
  bool upgrade();
  // vg-import as a program, from a copy of its own in the root (the log lies
  // beside it); its exit code.
  int run_program(const std::vector<std::string>& args);
  // What the last program run wrote on standard error.
  std::string program_errors() const;
  // The messages of the program's Upgrade.log, without their time.
  std::vector<std::string> program_log() const;

  // A value of a new policy file, "<none>" when the file or the key is missing.
  std::string value(const std::string& file, const std::string& section, const std::string& key) const;
  // The "section/key" names of a new policy file, in file order.
  std::vector<std::string> keys(const std::string& file) const;

  common::testing::FakeHost host;
  importer::UpgradeContext ctx;
};

}  // namespace importertest
