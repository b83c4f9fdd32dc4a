// Arming and disarming NORVANEFMON over the service control manager stand-in:
// status, message, start type and account recorded, lock released, tools.
#include "filemonitor/monitor_service.h"

#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"
#include "platform/scm/service_config.h"

namespace fmon {
namespace {

class MonitorServiceTest : public testing::FmonTest {
 protected:
  FmonState state() {
    FmonState s;
    s.console = consoleObject;
    s.PolicyPath = policyPath().string();
    s.ReportLogFolder = "/var/log/fmon";
    return s;
  }
  platform::scm::ServiceConfig config() {
    platform::scm::ServiceConfig c;
    EXPECT_EQ(platform::scm::read_service_config(MONITOR_SERVICE, c), 0u);
    return c;
  }
  bool lock_is_free() {
    SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_LOCK);
    SC_LOCK lock = manager ? LockServiceDatabase(manager) : nullptr;
    if (lock) UnlockServiceDatabase(lock);
    if (manager) CloseServiceHandle(manager);
    return lock != nullptr;
  }
};

TEST_F(MonitorServiceTest, NotInstalledButPublished) {
  FmonState s = state();
  PublishMonitorSettings(s);
  std::string ini, report, serviceLog = "unset";
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ReportLog", report));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ServiceLog", serviceLog));
  EXPECT_EQ(ini, policyPath().string());
  EXPECT_EQ(report, "/var/log/fmon");
  EXPECT_EQ(serviceLog, "");
  EXPECT_FALSE(IsMonitorRunning());
  EXPECT_EQ(ArmMonitor(s), 999u);
  EXPECT_EQ(DisarmMonitor(s), 1060u);
  EXPECT_TRUE(lock_is_free());
  // The key with its published values is no service yet: it can be installed.
  create_test_service(MONITOR_SERVICE);
  EXPECT_EQ(config().startType, 3u);
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
}

struct Situation {
  const char* name;
  std::string options;
  bool startFirst;
  uint32_t arm;
  bool runningAfterArm;
};

TEST_F(MonitorServiceTest, ArmInEachSituation) {
  const Situation situations[] = {
      {"stopped", "", false, 0, true},
      {"already running", "", true, 0, true},
      {"delayed start", "--ready-after 1500", false, 0, true},
      {"dies while starting", "--no-report --exit-after 300 3", false, 999, false},
  };
  for (const Situation& c : situations) {
    SCOPED_TRACE(c.name);
    create_test_service(MONITOR_SERVICE, c.options);
    if (c.startFirst) {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
      SC_HANDLE service = OpenServiceA(manager, MONITOR_SERVICE, SERVICE_START);
      ASSERT_TRUE(StartServiceA(service, 0, nullptr));
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      ASSERT_TRUE(wait_for_state(MONITOR_SERVICE, SERVICE_RUNNING));
    }
    FmonState s = state();
    EXPECT_EQ(ArmMonitor(s), c.arm);
    EXPECT_EQ(IsMonitorRunning(), c.runningAfterArm);
    EXPECT_EQ(config().startType, 2u);
    EXPECT_EQ(config().objectName, "LocalSystem");
    EXPECT_TRUE(lock_is_free());
    uint32_t disarm = DisarmMonitor(s);
    EXPECT_EQ(disarm, c.runningAfterArm ? 0u : 1u);
    EXPECT_EQ(config().startType, 3u);
    EXPECT_FALSE(IsMonitorRunning());
    testsupport::kill_running_services();
    ASSERT_TRUE(platform::scm::remove_service_key(MONITOR_SERVICE));
  }
}

TEST_F(MonitorServiceTest, RefusedManagerGives999) {
  create_test_service(MONITOR_SERVICE);
  testsupport::write_text(sysroot.path() / "scm" / ".deny", "");
  FmonState s = state();
  EXPECT_EQ(ArmMonitor(s), 999u);
  EXPECT_EQ(DisarmMonitor(s), 999u);
  EXPECT_FALSE(IsMonitorRunning());
}

TEST_F(MonitorServiceTest, CommandsShowTheirMessagesAndSetTheTools) {
  write_policy("[Dirs]\r\n/a=00000\r\n");
  auto ctrl = started_control();
  ctrl->ProcessToolCommand("ID_QMV_Arm");
  ASSERT_EQ(presenter.shown().size(), 1u);
  EXPECT_EQ(presenter.shown()[0].text, "The file-monitor service could not be armed.");
  create_test_service(MONITOR_SERVICE);
  ctrl->ProcessToolCommand("ID_QMV_Arm");
  EXPECT_TRUE(logged("QMV Armed."));
  EXPECT_EQ(consoleObject->tool_state("ID_QMV_Arm"), 0);
  EXPECT_EQ(consoleObject->tool_state("ID_QMV_DisArm"), 1);
  EXPECT_EQ(ctrl->GetDisabledTools(), "ID_QMV_Arm");
  ctrl->ProcessToolCommand("ID_QMV_DisArm");
  EXPECT_TRUE(logged("QMV Disarmed."));
  // Disarming a stopped service is no failure.
  ctrl->ProcessToolCommand("ID_QMV_DisArm");
  EXPECT_EQ(presenter.shown().size(), 1u);
  EXPECT_EQ(consoleObject->tool_state("ID_QMV_Arm"), 1);
}

}  // namespace
}  // namespace fmon
