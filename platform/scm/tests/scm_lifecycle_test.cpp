// Services as real processes: start, ready, stop, exit codes, a shim that
// dies, a pid that was reused, dependencies and their order.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include "platform/event_log.h"
#include "platform/scm/service_state.h"
#include "platform/testsupport/scm_sysroot.h"

namespace {

using testsupport::ScmSysrootTest;

// Drives the service API against real shim and program processes. The start and stop helpers open
// the service by name, act, and return 0 or the error code, while state_of reads the raw record
// for the pids that a SERVICE_STATUS lacks. The processes change state in their own time, so the
// cases wait with wait_for_state and assert a state at once only where the preceding call already
// guarantees it.
class ScmLifecycle : public ScmSysrootTest {
 protected:
  void SetUp() override {
    manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
  }
  void TearDown() override {
    CloseServiceHandle(manager);
    ScmSysrootTest::TearDown();
  }
  DWORD start(const std::string& name) {
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) return GetLastError();
    // The error is fetched before CloseServiceHandle, which could replace the thread's last error.
    DWORD error = StartServiceA(service, 0, nullptr) ? 0 : GetLastError();
    CloseServiceHandle(service);
    return error;
  }
  DWORD stop(const std::string& name, SERVICE_STATUS* out = nullptr) {
    SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_ALL_ACCESS);
    if (service == nullptr) return GetLastError();
    SERVICE_STATUS status{};
    DWORD error = ControlService(service, SERVICE_CONTROL_STOP, &status) ? 0 : GetLastError();
    // Also written when the control call fails; if the service cannot be opened, out is left
    // untouched.
    if (out != nullptr) *out = status;
    CloseServiceHandle(service);
    return error;
  }
  // Uses recorded_state, not current_state, so looking at the record never turns a dead shim into
  // STOPPED or logs it.
  platform::scm::RunState state_of(const std::string& name) {
    platform::scm::StateLock lock;
    return platform::scm::recorded_state(name);
  }
  SC_HANDLE manager = nullptr;
};

TEST_F(ScmLifecycle, PendingUntilReadyThenRunningThenStoppedWithExitCode) {
  create_test_service("W3SVC", "--ready-after 300");
  // The lower-case name must find the service created as "W3SVC".
  ASSERT_EQ(start("w3svc"), 0u);
  SERVICE_STATUS status = query("W3SVC");
  // On a slow machine the program may have reported ready before this query, so the hint is
  // checked only while the start is still pending.
  if (status.dwCurrentState == SERVICE_START_PENDING) {
    EXPECT_EQ(status.dwWaitHint, 2000u);
  }
  ASSERT_TRUE(wait_for_state("W3SVC", SERVICE_RUNNING));
  EXPECT_EQ(query("W3SVC").dwControlsAccepted, SERVICE_ACCEPT_STOP);
  EXPECT_GT(state_of("W3SVC").programPid, 0);

  SERVICE_STATUS stopping{};
  ASSERT_EQ(stop("W3SVC", &stopping), 0u);
  // No wait is needed: the control call itself returns the pending state, before the program has
  // ended.
  EXPECT_EQ(stopping.dwCurrentState, SERVICE_STOP_PENDING);
  EXPECT_EQ(stopping.dwWaitHint, 5000u);
  ASSERT_TRUE(wait_for_state("W3SVC", SERVICE_STOPPED));
  EXPECT_EQ(query("W3SVC").dwWin32ExitCode, 0u);
  // The program's output is kept.
  EXPECT_NE(testsupport::read_text(platform::scm::log_file("W3SVC")).find("stopping"), std::string::npos);
}

TEST_F(ScmLifecycle, ProgramExitCodeAndReadyOnLaunch) {
  // The program makes no report, so RUNNING can come only from the launch, and the 7 comes from
  // its wait status. The delay before the exit leaves time to observe RUNNING.
  create_test_service("quits", "--no-report --exit-after 1500 7", "", true);
  ASSERT_EQ(start("quits"), 0u);
  EXPECT_TRUE(wait_for_state("quits", SERVICE_RUNNING)) << "ReadyOn=launch runs without a report";
  ASSERT_TRUE(wait_for_state("quits", SERVICE_STOPPED));
  EXPECT_EQ(query("quits").dwWin32ExitCode, 7u);
  // It can be started again once stopped.
  ASSERT_EQ(start("quits"), 0u);
  ASSERT_TRUE(wait_for_state("quits", SERVICE_STOPPED));
}

TEST_F(ScmLifecycle, NeverReadyStaysPending) {
  create_test_service("silent", "--no-report");
  ASSERT_EQ(start("silent"), 0u);
  // Gives a wrong move to RUNNING time to show; the stop below then has to work from
  // START_PENDING.
  usleep(300 * 1000);
  EXPECT_EQ(query("silent").dwCurrentState, SERVICE_START_PENDING);
  ASSERT_EQ(stop("silent"), 0u);
  ASSERT_TRUE(wait_for_state("silent", SERVICE_STOPPED));
}

TEST_F(ScmLifecycle, KilledShimReadsStoppedWith1067AndIsLogged) {
  create_test_service("victim");
  ASSERT_EQ(start("victim"), 0u);
  ASSERT_TRUE(wait_for_state("victim", SERVICE_RUNNING));
  // Taken before the kill, because the correction to STOPPED clears both pids from the record.
  platform::scm::RunState state = state_of("victim");
  ASSERT_EQ(::kill(state.shimPid, SIGKILL), 0);
  ASSERT_TRUE(wait_for_state("victim", SERVICE_STOPPED));
  EXPECT_EQ(query("victim").dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  int entries = 0;
  for (const platform::EventLogEntry& entry : platform::read_event_log())
    entries += entry.source == "Service Control Manager" && entry.data.find("victim") != std::string::npos;
  EXPECT_EQ(entries, 1) << "one entry, however often the state is read";
  // The program goes with its shim.
  for (int i = 0; i < 500 && ::kill(state.programPid, 0) == 0; ++i) usleep(10 * 1000);
  // The wait above lasts at most 500 x 10 ms = 5 s, for the parent-death signal set in the shim's
  // child to end the program. Signal 0 only tests whether the pid exists.
  EXPECT_NE(::kill(state.programPid, 0), 0);
}

TEST_F(ScmLifecycle, ReusedPidIsNotTakenForTheService) {
  create_test_service("ghost");
  // A state naming a living process (this test) with another start time.
  platform::scm::RunState state;
  state.state = SERVICE_RUNNING;
  state.shimPid = ::getpid();
  // One tick off is enough: the pid is alive, so a check of the pid alone would report RUNNING.
  state.shimStartTime = platform::scm::process_start_time(::getpid()) + 1;
  {
    // The block releases the lock before query looks at the service.
    platform::scm::StateLock lock;
    ASSERT_TRUE(platform::scm::save_state("ghost", state));
  }
  SERVICE_STATUS status = query("ghost");
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
}

TEST_F(ScmLifecycle, DependenciesStartFirstAndDependentsListInReverseStartOrder) {
  create_test_service("W3SVC");
  create_test_service("dep1", "", "W3SVC");
  create_test_service("dep2", "", "w3svc");
  create_test_service("idle", "", "W3SVC");
  ASSERT_EQ(start("dep1"), 0u) << "starts W3SVC first";
  // Asserted without a wait: starting dep1 must not return before its dependency is RUNNING.
  EXPECT_EQ(query("W3SVC").dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(wait_for_state("dep1", SERVICE_RUNNING));
  ASSERT_EQ(start("dep2"), 0u);
  ASSERT_TRUE(wait_for_state("dep2", SERVICE_RUNNING));

  SC_HANDLE w3svc = OpenServiceA(manager, "W3SVC", SERVICE_ALL_ACCESS);
  std::vector<ENUM_SERVICE_STATUSA> dependents;
  ASSERT_TRUE(EnumDependentServicesA(w3svc, SERVICE_STATE_ALL, dependents));
  std::vector<std::string> names;
  for (const auto& dependent : dependents) names.push_back(dependent.serviceName);
  // dep2 started after dep1 and so precedes it; idle, which never started, is expected ahead of
  // both.
  EXPECT_EQ(names, (std::vector<std::string>{"idle", "dep2", "dep1"}));
  // Reusing the vector also checks that each call replaces its contents: appending would give 3 +
  // 2 = 5 entries here, then 6.
  ASSERT_TRUE(EnumDependentServicesA(w3svc, SERVICE_ACTIVE, dependents));
  EXPECT_EQ(dependents.size(), 2u);
  ASSERT_TRUE(EnumDependentServicesA(w3svc, SERVICE_INACTIVE, dependents));
  ASSERT_EQ(dependents.size(), 1u);
  EXPECT_EQ(dependents[0].serviceName, "idle");
  CloseServiceHandle(w3svc);
}

TEST_F(ScmLifecycle, FailedDependencyRefusesTheStart) {
  // base exits with code 3 without ever reporting ready, so top's dependency cannot reach RUNNING.
  create_test_service("base", "--no-report --exit-after 0 3");
  create_test_service("top", "", "base");
  EXPECT_EQ(start("top"), ERROR_SERVICE_DEPENDENCY_FAIL);
  // The refused start must not leave top in START_PENDING.
  EXPECT_EQ(query("top").dwCurrentState, SERVICE_STOPPED);
}

TEST_F(ScmLifecycle, DeleteWhileRunningTakesEffectAtStop) {
  create_test_service("doomed");
  ASSERT_EQ(start("doomed"), 0u);
  ASSERT_TRUE(wait_for_state("doomed", SERVICE_RUNNING));
  SC_HANDLE service = OpenServiceA(manager, "doomed", SERVICE_ALL_ACCESS);
  ASSERT_TRUE(DeleteService(service));
  // The first call only marks the running service; the second finds the mark and is refused, and
  // the service keeps running.
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(query("doomed").dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS status{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &status));
  CloseServiceHandle(service);
  // The configuration goes once the program has ended.
  SC_HANDLE again = nullptr;
  // Removal happens in finish_stop after the exit, so this polls for up to 6000 x 10 ms = 60 s.
  // Each handle that still opens is closed; the last, failed open leaves the error checked below.
  for (int i = 0; i < 6000 && (again = OpenServiceA(manager, "doomed", SERVICE_QUERY_STATUS)) != nullptr; ++i) {
    CloseServiceHandle(again);
    usleep(10 * 1000);
  }
  EXPECT_EQ(again, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ScmLifecycle, BlanksInNameAndQuotedProgramPath) {
  std::filesystem::path folder = sysroot.path() / "bin dir";
  std::filesystem::create_directories(folder);
  std::filesystem::create_symlink(testsupport::test_service_program(), folder / "test service");
  // Both the folder and the program name contain a blank, so the quotes are what keeps the path
  // one argument, apart from --ready-after.
  std::string image = "\"" + (folder / "test service").string() + "\" --ready-after 10";
  SC_HANDLE service = CreateServiceA(manager, "Event Bus Service", "Event Bus", SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                     image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << GetLastError();
  EXPECT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  CloseServiceHandle(service);
  // Looks the service up in lower case, so a name with blanks must also match regardless of case.
  EXPECT_TRUE(wait_for_state("event bus service", SERVICE_RUNNING));
}

}  // namespace
