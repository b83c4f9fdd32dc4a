// Arming and disarming NORVANEFMON over the service control manager stand-in:
// status, message, start type and account recorded, lock released, tools.
#include "filemonitor/monitor_service.h"

#include <cstdlib>

#include "common/service.h"
#include "filemonitor/tests/fmon_fixture.h"
#include "platform/registry.h"
#include "platform/scm/refused_rights.h"
#include "platform/scm/service_config.h"

namespace fmon {
namespace {

// Fixture for calling ArmMonitor and DisarmMonitor directly on a hand-built state, while the other
// helpers read back what those calls left in the service manager: the recorded configuration and
// the database lock.
class MonitorServiceTest : public testing::FmonTest {
 protected:
  FmonState state() {
    FmonState s;
    s.console = consoleObject;
    s.PolicyPath = policyPath().string();
    s.ReportLogFolder = "/var/log/fmon";
    return s;
  }
  // A failed read is recorded but doesn't end the test, and the default-constructed configuration
  // is returned. A wrong field reported after such a failure is only a consequence of it.
  platform::scm::ServiceConfig config() {
    platform::scm::ServiceConfig c;
    EXPECT_EQ(platform::scm::read_service_config(MONITOR_SERVICE, c), 0u);
    return c;
  }
  // Takes the database lock and gives it back at once. The lock has one holder at a time, so a
  // lock that arming or disarming left held makes this false. It is also false when the manager
  // cannot be opened.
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
  // Preset to a text the key never holds, so the empty ServiceLog expected below must have come
  // from the read.
  std::string ini, report, serviceLog = "unset";
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ReportLog", report));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ServiceLog", serviceLog));
  EXPECT_EQ(ini, policyPath().string());
  EXPECT_EQ(report, "/var/log/fmon");
  EXPECT_EQ(serviceLog, "");
  EXPECT_FALSE(IsMonitorRunning());
  // With no service installed the two calls differ: arming folds the failure into 999, while
  // disarming passes on 1060, the system's code for a service that does not exist.
  EXPECT_EQ(ArmMonitor(s), 999u);
  EXPECT_EQ(DisarmMonitor(s), 1060u);
  EXPECT_TRUE(lock_is_free());
  // The key with its published values is no service yet: it can be installed.
  create_test_service(MONITOR_SERVICE);
  EXPECT_EQ(config().startType, 3u);
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
}

// A clock that jumps by each sleep and lets only a little real time pass, so
// that a two-minute limit is reached in seconds.
class VirtualClock : public common::ServiceClock {
 public:
  uint32_t tick() override { return now; }
  // The counter moves by the full sleep while only 50 ms really pass. With sleeps of 1000 ms, for
  // example, 120 calls reach 120000 in about six seconds. The short real sleep is still needed,
  // because the service is a separate process that needs real time to change state.
  void sleep(uint32_t ms) override {
    now += ms;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  uint32_t now = 0;
};

TEST_F(MonitorServiceTest, StartUpPublishesAndVgScInstallsOverTheKey) {
  write_policy("");
  auto ctrl = started_control();
  std::string ini, report = "unset", serviceLog = "unset";
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ReportLog", report));
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "ServiceLog", serviceLog));
  EXPECT_EQ(ini, policyPath().string());
  // This test writes no LogPath value, and the report folder is then published as an empty string
  // rather than left out.
  EXPECT_EQ(report, "");
  EXPECT_EQ(serviceLog, "");
  // The single quotes are for the shell. The double quotes inside them reach the tool and become
  // part of the recorded image path, as the comparison below expects.
  std::string command = testsupport::sc_program() + " --sysroot '" + sysroot.path().string() + "' create " +
                        MONITOR_SERVICE + " --bin '\"" + VG_FMON_PROGRAM + "\"' > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0);
  EXPECT_EQ(config().imagePath, std::string("\"") + VG_FMON_PROGRAM + "\"");
  ASSERT_TRUE(platform::read_registry_string(MONITOR_SERVICE_KEY, "INI", ini));
  EXPECT_EQ(ini, policyPath().string()) << "the published values stay";
}

// One row of the arming table: how the service is set up, then what is expected after ArmMonitor
// and after DisarmMonitor, in that order.
struct Situation {
  const char* name;
  std::string options;
  bool startFirst;
  DWORD refusedRights;  // held back from every caller once the service is set up
  bool virtualClock;
  uint32_t arm;
  bool runningAfterArm;
  // 2 is automatic start and 3 is start on demand, which is what a newly created service has.
  DWORD startTypeAfterArm;
  // The value DisarmMonitor returns: 0 on success, 5 when access is denied, and 120000 when the
  // two-minute wait runs out.
  uint32_t disarm;
  bool runningAfterDisarm;
};

TEST_F(MonitorServiceTest, ArmInEachSituation) {
  write_policy("[Dirs]\r\n/a=00000\r\n");
  auto ctrl = started_control();
  const Situation situations[] = {
      {"stopped", "", false, 0, false, 0, true, 2, 0, false},
      {"already running", "", true, 0, false, 0, true, 2, 0, false},
      {"delayed start", "--start-delay-ms 1500", false, 0, false, 0, true, 2, 0, false},
      {"slow stop", "--stop-delay-ms 1500", false, 0, false, 0, true, 2, 0, false},
      {"dies while starting", "--die-during-start", false, 0, false, 999, false, 2, 1, false},
      // A start or a stop the service never completes runs out after two minutes (of the injected clock).
      {"never ready", "--start-delay-ms 600000", false, 0, true, 999, false, 2, 120000, false},
      {"ignores the stop", "--ignore-stop", false, 0, true, 0, true, 2, 120000, false},
      // The running test asks for the query right only; the stop helper asks for start too.
      {"start right refused while running", "", true, SERVICE_START, false, 999, true, 3, 5, true},
      // Running but left to start on demand is not armed.
      {"change-config right refused", "", false, SERVICE_CHANGE_CONFIG, false, 999, true, 3, 999, false},
  };
  for (const Situation& c : situations) {
    SCOPED_TRACE(c.name);
    create_monitor_service(c.options);
    if (c.startFirst) {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
      SC_HANDLE service = OpenServiceA(manager, MONITOR_SERVICE, SERVICE_START);
      ASSERT_TRUE(StartServiceA(service, 0, nullptr));
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
      ASSERT_TRUE(wait_for_state(MONITOR_SERVICE, SERVICE_RUNNING));
    }
    // Comes after the optional start above, which needs the very right that one row holds back.
    // Zero refuses nothing.
    ASSERT_TRUE(platform::scm::set_refused_rights(MONITOR_SERVICE, c.refusedRights));
    VirtualClock clock;
    FmonState s = state();
    // The state keeps only the address, so the clock is declared before it and outlives it.
    if (c.virtualClock) s.serviceClock = &clock;
    // The rows share one log, so a refused start type logged by an earlier row would otherwise be
    // found again below.
    clear_log();
    EXPECT_EQ(ArmMonitor(s), c.arm);
    EXPECT_EQ(IsMonitorRunning(), c.runningAfterArm);
    // The policy holds one folder, so the delete tool stays enabled and the list is a single name.
    EXPECT_EQ(ctrl->GetDisabledTools(), c.runningAfterArm ? "ID_QMV_Arm" : "ID_QMV_DisArm");
    EXPECT_EQ(config().startType, c.startTypeAfterArm);
    // The line must appear exactly when the type stayed at 3. The return value can't show this:
    // the service that dies while starting also gives 999, yet its type was already set to 2.
    EXPECT_EQ(logged("Start type 2 not set - 999"), c.startTypeAfterArm != 2);
    if (c.startTypeAfterArm == 2) {
      EXPECT_EQ(config().objectName, "LocalSystem");
      EXPECT_EQ(config().loadOrderGroup, " ");
    }
    EXPECT_TRUE(lock_is_free());
    EXPECT_EQ(DisarmMonitor(s), c.disarm);
    EXPECT_EQ(IsMonitorRunning(), c.runningAfterDisarm);
    // Where a right is held back, disarming may be unable to set the type, so it is checked only
    // in the other rows.
    if (c.refusedRights == 0) {
      EXPECT_EQ(config().startType, 3u);
    }
    EXPECT_TRUE(lock_is_free());
    // Rights come back first, then whatever still runs is killed, including the service that
    // ignores its stop. The key goes last, so that the next row can create the service afresh.
    ASSERT_TRUE(platform::scm::set_refused_rights(MONITOR_SERVICE, 0));
    testsupport::kill_running_services();
    ASSERT_TRUE(wait_for_state(MONITOR_SERVICE, SERVICE_STOPPED));
    ASSERT_TRUE(platform::scm::remove_service_key(MONITOR_SERVICE));
  }
}

// The service is installed here, so 999 comes from the manager refusing the caller and not from a
// missing service, which disarming would report as 1060.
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
  // Installed only after the failed attempt: the same control must arm it without being created
  // again.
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
  // Still the one box from the first attempt, so neither the successful commands nor the second
  // disarm showed another.
  EXPECT_EQ(presenter.shown().size(), 1u);
  EXPECT_EQ(consoleObject->tool_state("ID_QMV_Arm"), 1);
}

}  // namespace
}  // namespace fmon
