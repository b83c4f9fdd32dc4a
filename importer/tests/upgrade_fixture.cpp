// The system root of the upgrade tests.
#include "upgrade_fixture.h"

#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "importer/upgrade_run.h"
#include "platform/metabase.h"
#include "platform/registry.h"
#include "policy/ini_document.h"
#include "policy/text_rules.h"

namespace importertest {

namespace fs = std::filesystem;

// The run's inputs come first: computer name, sites, old policy files, template. The last lines
// point `ctx` at them for upgrades in this process; run_program() passes its roots as arguments
// instead.
void UpgradeTest::SetUp() {
  ASSERT_TRUE(platform::write_registry_string(
      "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
  write_sites({"1", "3", "5"});
  fs::create_directories(www());
  for (const auto& item : fs::directory_iterator(VG_UPGRADE_FIXTURES "/old/Policies"))
    write_old(item.path().filename().string(), testsupport::read_text(item.path()));
  // Only the new root is made, not its Policies folder, so a test can check that a run left none.
  // Tests that need the folder beforehand create it.
  fs::create_directories(new_root());
  fs::copy_file(VG_POLICY_TEMPLATE, new_root() / "veyrguard.settings");

  ctx.g.gHost = &host;
  ctx.g.gComputerName = "WEBHOST01";
  ctx.g.gMetabasePath = "IIS://WEBHOST01/W3Svc";
  ctx.sourceRoot = old_root().string();
  ctx.sourcePolicies = (old_root() / "Policies").string() + "/";
  ctx.destRoot = new_root().string();
  ctx.destPolicies = policies().string() + "/";
}

// Builds the whole metabase anew and saves it over the last one, so a later call replaces the
// sites of SetUp; with no ids the service has no site.
void UpgradeTest::write_sites(const std::vector<std::string>& ids) {
  platform::Metabase metabase;
  platform::MetabaseKey service = metabase.find("LM").add("W3SVC", "IIsWebService");
  for (const std::string& id : ids) {
    platform::MetabaseKey site = service.add(id, "IIsWebServer");
    site.set("ServerComment", "Site " + id);
    site.add("Root", "IIsWebVirtualDir").set("Path", www().string());
  }
  std::string error;
  ASSERT_TRUE(metabase.save(platform::metabase_file(), error)) << error;
}

void UpgradeTest::write_old(const std::string& name, const std::string& text) {
  std::string filled =
      policy::replace_all(policy::replace_all(text, "%OLD%", old_root().string()), "%WWW%", www().string());
  testsupport::write_text(old_root() / "Policies" / name, filled);
}

bool UpgradeTest::upgrade() { return importer::PerformUpgrade(ctx); }

int UpgradeTest::run_program(const std::vector<std::string>& args) {
  fs::path program = sysroot.path() / "bin" / "vg-import";
  if (!fs::exists(program)) {
    fs::create_directories(program.parent_path());
    fs::copy_file(VG_IMPORT_BINARY, program);
  }
  std::string command = "env -u DISPLAY \"" + program.string() + "\"";
  for (const std::string& arg : args) command += " '" + arg + "'";
  const std::string errors = (sysroot.path() / "import.err").string();
  int status = std::system((command + " </dev/null >/dev/null 2>'" + errors + "'").c_str());
  // A program ended by a signal has no exit code; -1 cannot be mistaken for one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string UpgradeTest::program_errors() const {
  return testsupport::read_text(sysroot.path() / "import.err");
}

std::vector<std::string> UpgradeTest::program_log() const {
  std::ifstream in(sysroot.path() / "bin" / "Upgrade.log");
  const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:(.*))");
  std::vector<std::string> messages;
  for (std::string line; std::getline(in, line);) {
    std::smatch match;
    // A line of another form is kept and marked, so it shows up in a failed comparison. A missing
    // log gives an empty list.
    messages.push_back(std::regex_match(line, match, form) ? match[1].str() : "<bad line> " + line);
  }
  return messages;
}

std::string UpgradeTest::value(const std::string& file, const std::string& section,
                               const std::string& key) const {
  if (!fs::exists(policies() / file)) return "<none>";
  return policy::IniDocument::parse(testsupport::read_text(policies() / file))
      .value(section, key)
      .value_or("<none>");
}

std::vector<std::string> UpgradeTest::keys(const std::string& file) const {
  std::vector<std::string> names;
  if (!fs::exists(policies() / file)) return names;
  policy::IniDocument document = policy::IniDocument::parse(testsupport::read_text(policies() / file));
  // A section without keys adds no name, so it cannot be told from a missing one here.
  for (const std::string& section : document.sections())
    for (const std::string& key : document.keys(section)) names.push_back(section + "/" + key);
  return names;
}

}  // namespace importertest
