// Upgrade.log beside the program: lines appended across runs in the form
// "<date> <time>:<message>", and a log that cannot be written is no error.
#include "importer/upgrade_log.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <fstream>
#include <regex>

#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class UpgradeLogTest : public testsupport::SysrootTest {};

TEST_F(UpgradeLogTest, RunsAppendLinesBesideTheProgram) {
  ASSERT_TRUE(platform::write_registry_string(
      "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
  // The log lives beside the program, so each test runs its own copy.
  fs::path program = sysroot.path() / "bin" / "vg-import";
  fs::create_directories(program.parent_path());
  fs::copy_file(VG_IMPORT_BINARY, program);
  // No folders, and an answers file with no answer: the dialog closes as Close.
  std::string command =
      "env -u DISPLAY \"" + program.string() + "\" --answers /dev/null </dev/null >/dev/null 2>&1";
  for (int run = 0; run < 2; ++run) {
    int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 2) << "no folders, the dialog closed: not run";
  }
  std::vector<std::string> lines = lines_of(program.parent_path() / "Upgrade.log");
  ASSERT_EQ(lines.size(), 4u);
  const std::regex form(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d:(.*))");
  const char* messages[] = {"GCN:enter", "GCN:exit:ok"};
  for (size_t i = 0; i < lines.size(); ++i) {
    std::smatch match;
    ASSERT_TRUE(std::regex_match(lines[i], match, form)) << lines[i];
    EXPECT_EQ(match[1], messages[i % 2]);
  }
}

TEST_F(UpgradeLogTest, UnwritableLogIsIgnored) {
  importer::UpgradeLog log(sysroot.path() / "missing" / "folder");
  log.WriteLog("dropped");
  EXPECT_FALSE(fs::exists(log.file()));
}

}  // namespace
