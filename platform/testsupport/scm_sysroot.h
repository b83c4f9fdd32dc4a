// A temporary system root for tests that start services: every service still
// running at the end is killed by pid, shim and program alike.
#pragma once
#include <string>

#include "platform/scm/scm.h"
#include "platform/testsupport/temp_sysroot.h"

namespace testsupport {

// The programs the build made.
std::string test_service_program();
std::string sc_program();

// Kills (SIGKILL) the shim and the program of every service that runs.
void kill_running_services();

class ScmSysrootTest : public SysrootTest {
 protected:
  void TearDown() override { kill_running_services(); }
  // Creates a service of the test program with these options (ImagePath
  // "<program> <options>"), demand start, the given dependencies ("A/B").
  void create_test_service(const std::string& name, const std::string& options = "",
                           const std::string& dependencies = "", bool readyOnLaunch = false);
  // Polls QueryServiceStatus until the state is `state`; false after 60 s.
  bool wait_for_state(const std::string& name, DWORD state);
  SERVICE_STATUS query(const std::string& name);
};

}  // namespace testsupport
