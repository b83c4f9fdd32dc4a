// Runs vg-console as a real process in a test's own system root, with the test control
// registered by ProgID.
#pragma once

#include <string>
#include <vector>

#include "platform/testsupport/temp_sysroot.h"

namespace consoletest {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

class ConsoleTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override;
  // Registers the test control under `prog_id`.
  void register_control(const std::string& prog_id);
  // Runs vg-console with the arguments; `env_sysroot` false leaves VEYRGUARD_SYSROOT unset.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "", bool env_sysroot = true);
  // Writes a script (with $OUT replaced by the output folder) and runs it.
  RunResult run_script(const std::string& script, std::vector<std::string> extra = {});
  std::string calls() const;      // members the control saw, one a line
  std::string debug_log() const;  // the console's debug log
  std::string root() const { return (sysroot.path() / "install").string(); }
  std::string out_dir() const { return (sysroot.path() / "out").string(); }
};

}  // namespace consoletest
