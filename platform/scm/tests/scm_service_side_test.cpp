// The service program's side: the dispatcher refuses a process the SCM did
// not start; a dispatched service reports its states and exit codes, takes
// stop as SIGTERM and user codes through its control channel.
#include <gtest/gtest.h>

#include "platform/testsupport/scm_sysroot.h"

namespace {

using testsupport::ScmSysrootTest;

// Serves as a trap: the test fails if the dispatcher ever calls it.
void never_called(DWORD, char**) { ADD_FAILURE() << "ServiceMain ran outside the SCM"; }

// The environment variable is how a service process finds its channel to the SCM. Without it the
// dispatcher, the handler registration and the readiness report must each fail at once.
TEST(ServiceSide, OutsideTheScmNothingConnects) {
  unsetenv(platform::scm::READY_VARIABLE);
  SERVICE_TABLE_ENTRYA table[] = {{"x", never_called}, {nullptr, nullptr}};
  EXPECT_FALSE(StartServiceCtrlDispatcherA(table));
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_EQ(RegisterServiceCtrlHandlerA("x", [](DWORD) {}), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  EXPECT_FALSE(platform::scm::report_running());
  // A variable that names no socket is not a channel either.
  setenv(platform::scm::READY_VARIABLE, "1", 1);
  EXPECT_FALSE(platform::scm::report_running());
  // The environment belongs to the whole test process, so a value left behind would reach later
  // tests and the programs they start.
  unsetenv(platform::scm::READY_VARIABLE);
}

// The manager is opened on the first call of open and shared afterwards. Service handles belong to
// the test, which closes them itself before TearDown closes the manager.
class DispatchedService : public ScmSysrootTest {
 protected:
  SC_HANDLE open(const char* name) {
    manager = manager ? manager : OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return OpenServiceA(manager, name, SERVICE_ALL_ACCESS);
  }
  void TearDown() override {
    if (manager) CloseServiceHandle(manager);
    ScmSysrootTest::TearDown();
  }
  SC_HANDLE manager = nullptr;
};

TEST_F(DispatchedService, StatesUserControlsAndStopCode) {
  // The number after --dispatcher is the exit code the program is to report when it stops; the
  // last query expects the same 1066 back.
  create_test_service("bus", "--dispatcher 1066 --ready-after 200");
  SC_HANDLE service = open("bus");
  SERVICE_STATUS status{};
  // 130 is a valid user code, so the refusal comes from the service not running yet.
  EXPECT_FALSE(ControlService(service, 130, &status));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_TRUE(wait_for_state("bus", SERVICE_RUNNING));

  ASSERT_TRUE(ControlService(service, 130, &status)) << GetLastError();
  ASSERT_TRUE(ControlService(service, 128, &status)) << GetLastError();
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  // The log is read without waiting, so ControlService may return only after the program has
  // recorded the code. The order of the lines is the order of sending.
  EXPECT_EQ(testsupport::read_text(sysroot.path() / "testservice" / "controls.log"), "130\n128\n");
  // User codes run from 128 to 255. 256 is one past the end and is refused as a bad parameter,
  // even though the service runs and takes user codes.
  EXPECT_FALSE(ControlService(service, 256, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  ASSERT_TRUE(wait_for_state("bus", SERVICE_STOPPED));
  EXPECT_EQ(query("bus").dwWin32ExitCode, 1066u) << "the code the service reported";
  CloseServiceHandle(service);
}

TEST_F(DispatchedService, UserControlWithoutHandlerIsRefused) {
  // Created without --dispatcher, so the program is up but has no handler to give a user code to.
  create_test_service("plain");
  SC_HANDLE service = open("plain");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_TRUE(wait_for_state("plain", SERVICE_RUNNING));
  SERVICE_STATUS status{};
  EXPECT_FALSE(ControlService(service, 129, &status));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_SERVICE_CONTROL);
  // The same code through a handle without the needed right gives access denied instead, so the
  // right is checked before the missing handler is noticed.
  SC_HANDLE queryOnly = OpenServiceA(manager, "plain", SERVICE_QUERY_STATUS);
  EXPECT_FALSE(ControlService(queryOnly, 129, &status));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseServiceHandle(queryOnly);
  CloseServiceHandle(service);
}

}  // namespace
