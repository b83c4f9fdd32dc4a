// Service control against real services of the SCM stand-in, on a virtual
// clock: every sleep advances the clock by its length and lets real time pass
// only briefly, so the limits are exact and the tests quick.
#include "common/service.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/registry.h"
#include "platform/testsupport/scm_sysroot.h"

namespace {

using common::ServiceControl;

// The service code reads time and waits only through this object. A sleep records its length,
// moves the time on, runs the test's hook and then yields briefly, because the services are real
// processes that need real time to change state.
class VirtualClock : public common::ServiceClock {
 public:
  uint32_t tick() override { return now; }
  void sleep(uint32_t ms) override {
    sleeps.push_back(ms);
    // Unsigned addition wraps by design. The start value lies 4096 ms before zero, so a deadline
    // computed as start plus 240000 would come out smaller than the start; only elapsed time taken
    // by unsigned subtraction stays right.
    now += ms;
    // The hook lets a test change a service's state between two polls.
    if (onSleep) onSleep();
    usleep(20 * 1000);
  }
  uint32_t now = 0xFFFFF000u;  // close to the wrap, which must not disturb the limits
  std::vector<uint32_t> sleeps;
  std::function<void()> onSleep;
};

class ServiceTest : public testsupport::ScmSysrootTest {
 protected:
  // Each call builds a new ServiceControl, but all of them write to the fixture's lines and
  // reports and share its clock, so log and time run on across calls. The callbacks capture the
  // fixture, so a control must not outlive the test.
  ServiceControl control() {
    common::ServiceOptions options = common::ServiceOptions::site_policy_manager(
        [this](std::string_view line) { lines.emplace_back(line); },
        [this](const dispatch::DispatchError& error, std::string_view context) {
          // A report is reduced to its context and the Win32 code, as in "SWS:OSCM|5".
          reports.push_back(std::string(context) + "|" + std::to_string(error.lastDllError));
        });
    options.clock = &clock;
    return ServiceControl(options);
  }
  SC_HANDLE manager() {
    // Opened on first use, so a test that denies access to the manager need not hold a handle.
    // After a failed open the pointer stays null and the next call tries again.
    if (manager_ == nullptr) manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    return manager_;
  }
  void TearDown() override {
    // The handle is closed before the base class tears down the system it belongs to.
    if (manager_ != nullptr) CloseServiceHandle(manager_);
    ScmSysrootTest::TearDown();
  }
  void start(const std::string& name) {
    ASSERT_EQ(control().StartServiceByName(manager(), name, 240000), 0u) << name;
  }
  std::vector<std::string> started_with_logs(const std::string& prefix) const {
    std::vector<std::string> names;
    // Keeps the log's order, so the result shows the order of the starts: "Start Service
    // Name:dep1" becomes "dep1".
    for (const std::string& line : lines)
      if (line.starts_with(prefix)) names.push_back(line.substr(prefix.size()));
    return names;
  }

  VirtualClock clock;
  std::vector<std::string> lines;
  std::vector<std::string> reports;
  SC_HANDLE manager_ = nullptr;
};

TEST(PollInterval, TenthOfTheHintHeldBetweenOneAndFiveSeconds) {
  // 3000 gives 300, raised to 1000, and 90000 gives 9000, cut to 5000. Halves go to the even
  // number: 1500.5 becomes 1500 and 1501.5 becomes 1502. The largest hint must not overflow on its
  // way to the upper bound.
  const std::pair<uint32_t, uint32_t> cases[] = {{30000, 3000}, {3000, 1000},  {90000, 5000},      {0, 1000},
                                                 {15005, 1500}, {15015, 1502}, {0xFFFFFFFFu, 5000}};
  for (auto [hint, interval] : cases) EXPECT_EQ(common::poll_interval(hint), interval) << hint;
}

TEST_F(ServiceTest, StopsDependentsFirstAndRestartsInReverse) {
  create_test_service("W3SVC");
  create_test_service("dep1", "", "W3SVC");
  create_test_service("dep2", "", "W3SVC");
  // Starting a dependent also brings up W3SVC, which is therefore never started by name here.
  start("dep1");
  start("dep2");
  std::string stopped;
  EXPECT_EQ(control().StopWebServices(stopped), 0u);
  // Names are recorded in the order they stopped, each ended by a NUL: 5 + 5 + 6 = 16 bytes. The
  // length is given because a string built from the bare literal would end at the first NUL.
  EXPECT_EQ(stopped, std::string("dep2\0dep1\0W3SVC\0", 16));
  for (const char* name : {"W3SVC", "dep1", "dep2"}) EXPECT_EQ(query(name).dwCurrentState, SERVICE_STOPPED);
  EXPECT_TRUE(reports.empty());

  lines.clear();
  // The start works through the recorded list from its end, so the web service runs before the
  // services that need it, and leaves the list empty.
  EXPECT_EQ(control().StartWebServices(stopped), 0u);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(started_with_logs("Start Service Name:"), (std::vector<std::string>{"W3SVC", "dep1", "dep2"}));
  for (const char* name : {"W3SVC", "dep1", "dep2"}) EXPECT_EQ(query(name).dwCurrentState, SERVICE_RUNNING);

  // Without a list, the web service and then its dependents.
  EXPECT_EQ(control().StopWebServices(stopped), 0u);
  stopped.clear();
  lines.clear();
  EXPECT_EQ(control().StartWebServices(stopped), 0u);
  // The lower-case name shows that this run did not use the recorded list, which held "W3SVC".
  EXPECT_EQ(started_with_logs("Start Service Name:"), (std::vector<std::string>{"w3svc", "dep1", "dep2"}));
}

TEST_F(ServiceTest, AlreadyStoppedGivesOneAndRecordsNothing) {
  create_test_service("W3SVC");
  // The old content must go even when nothing is stopped, or a later start would act on a stale
  // list.
  std::string stopped = "stale";
  EXPECT_EQ(control().StopWebServices(stopped), 1u);
  EXPECT_TRUE(stopped.empty());
}

TEST_F(ServiceTest, DependentThatWillNotStopTimesOutAndSparesTheWebService) {
  create_test_service("W3SVC");
  create_test_service("stubborn", "--ignore-term", "W3SVC");
  start("stubborn");
  std::string stopped;
  // The dependent uses up the limit, and the call gives up before it touches the web service. The
  // report carries code 0 because running out of time is not a Win32 failure.
  EXPECT_EQ(control().StopService(manager(), "W3SVC", 2000, &stopped), common::SERVICE_TIMED_OUT);
  EXPECT_EQ(query("W3SVC").dwCurrentState, SERVICE_RUNNING);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(reports, (std::vector<std::string>{"SS: 009 - stubborn|0"}));
  // A second stop finds the first one pending and waits it out, never past the limit.
  clock.sleeps.clear();
  reports.clear();
  EXPECT_EQ(control().StopService(manager(), "stubborn", 2000, &stopped), common::SERVICE_TIMED_OUT);
  EXPECT_EQ(reports, (std::vector<std::string>{"SS: 004 -  stubborn|0"}));
  uint32_t total = 0;
  for (uint32_t ms : clock.sleeps) total += ms;
  // The sleeps may add up to at most one millisecond over the 2000 limit.
  EXPECT_LE(total, 2001u);
  EXPECT_GE(clock.sleeps.front(), 1000u) << "a wait hint of 5000 sleeps no more than the time left";
}

TEST_F(ServiceTest, RefusedStopGivesItsWin32Code) {
  create_test_service("W3SVC");
  create_test_service("dep", "", "W3SVC");
  create_test_service("late", "", "W3SVC");
  start("dep");
  // Once "dep" has stopped, and before the wait for it notices, another
  // dependent starts: the web service's own stop is then refused.
  clock.onSleep = [this] {
    // Waits up to 6000 times 10 ms, a minute of real time, for "dep" to stop.
    for (int i = 0; i < 6000 && query("dep").dwCurrentState != SERVICE_STOPPED; ++i) usleep(10 * 1000);
    // The hook runs at every sleep, so it must not start "late" a second time. The start can work
    // because W3SVC is still running at this point.
    if (query("late").dwCurrentState != SERVICE_STOPPED) return;
    SC_HANDLE late = OpenServiceA(manager(), "late", SERVICE_START);
    StartServiceA(late, 0, nullptr);
    CloseServiceHandle(late);
  };
  std::string stopped;
  EXPECT_EQ(control().StopService(manager(), "W3SVC", 240000, &stopped), ERROR_DEPENDENT_SERVICES_RUNNING);
  // 1051 is the number behind ERROR_DEPENDENT_SERVICES_RUNNING; the return value and the report
  // carry the same code.
  EXPECT_EQ(reports.back(), "SS: 007 - W3SVC|1051");
}

TEST_F(ServiceTest, DiamondStopsEveryServiceOnce) {
  create_test_service("W3SVC");
  create_test_service("B", "", "W3SVC");
  // "A" depends on both others, so it is reachable from W3SVC directly and by way of "B". It must
  // still be stopped and recorded once, and before "B".
  create_test_service("A", "", "B/W3SVC");
  start("A");
  std::string stopped;
  EXPECT_EQ(control().StopService(manager(), "W3SVC", 240000, &stopped), 0u);
  EXPECT_EQ(stopped, std::string("A\0B\0W3SVC\0", 10));
}

TEST_F(ServiceTest, HandWrittenCycleEndsWith1059) {
  create_test_service("W3SVC");
  create_test_service("X", "", "W3SVC");
  // X has to be started before the cycle is written, while its dependencies can still be resolved.
  start("X");
  // A cycle the SCM would refuse, written into the registry by hand.
  std::string list("X\0\0", 3);
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\W3SVC", 0, KEY_ALL_ACCESS,
                          &key),
            0);
  // The data is one name with its NUL plus the NUL that ends the list, three bytes, so the size
  // must come from the string object.
  ASSERT_EQ(RegSetValueExA(key, "DependOnService", 0, REG_MULTI_SZ,
                           reinterpret_cast<const BYTE*>(list.data()), static_cast<DWORD>(list.size())),
            0);
  RegCloseKey(key);
  std::string stopped;
  // Following dependents from W3SVC leads to X and back to W3SVC. The cycle is noticed before
  // anything is stopped, so the list is empty and the service still runs.
  EXPECT_EQ(control().StopService(manager(), "W3SVC", 240000, &stopped), ERROR_CIRCULAR_DEPENDENCY);
  EXPECT_TRUE(stopped.empty());
  EXPECT_EQ(query("W3SVC").dwCurrentState, SERVICE_RUNNING);
}

TEST_F(ServiceTest, DeniedManagerGives999WithItsReport) {
  // This marker file makes opening the manager fail with code 5, access denied.
  testsupport::write_text(sysroot.path() / "scm" / ".deny", "");
  std::string stopped;
  EXPECT_EQ(control().StopWebServices(stopped), 999u);
  EXPECT_EQ(control().StartWebServices(stopped), 999u);
  EXPECT_EQ(reports, (std::vector<std::string>{"SWS:OSCM|5", "STWS:OSCM|5"}));
  // A manager that cannot be opened counts as "not running" and raises no error.
  EXPECT_FALSE(control().IsServiceRunning("W3SVC"));
}

TEST_F(ServiceTest, ProgramThatExitsAtOnceIsNotAStart) {
  create_test_service("W3SVC", "--no-report --exit-after 0 3");
  EXPECT_EQ(control().StartServiceByName(manager(), "W3SVC", 240000), 999u);
  // The 3 is the program's last argument, its exit code, and not a Win32 error from the start
  // call.
  EXPECT_EQ(reports, (std::vector<std::string>{"SSBN: 006 - W3SVC|3"}));
  EXPECT_FALSE(control().IsServiceRunning("W3SVC"));
}

TEST_F(ServiceTest, StartFailuresAndTimeOut) {
  create_test_service("slow", "--no-report");
  EXPECT_EQ(control().StartServiceByName(manager(), "nobody", 240000), 999u);
  // The program starts but never reports that it is running, so the wait lasts until 3000 ms of
  // virtual time have passed. That report holds just the service's name.
  EXPECT_EQ(control().StartServiceByName(manager(), "slow", 3000), common::SERVICE_TIMED_OUT);
  EXPECT_EQ(reports, (std::vector<std::string>{"SSBN: 001 - nobody|1060", "slow|0"}));
  EXPECT_TRUE(control().GetDependentServices(manager(), "slow").empty());
}

TEST_F(ServiceTest, FileMonitorFlavour) {
  std::vector<std::string> debug;
  // This flavour gets its message texts from a function. The line break at the end of the 1060
  // text is trimmed in the output, and an empty text is replaced by "System Error Code: " and the
  // number.
  common::ServiceOptions options = common::ServiceOptions::file_monitor(
      [&](std::string_view text) { debug.emplace_back(text); },
      [](uint32_t code) { return code == 1060 ? std::string("No such service.\r\n") : std::string(); });
  options.clock = &clock;
  ServiceControl monitor(options);
  EXPECT_EQ(monitor.StopService(manager(), "NORVANEFMON", 120000), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_EQ(debug, (std::vector<std::string>{
                       "ErrorCode: 1060\r\nSS: 001 - NORVANEFMON\r\nSystem error: No such service."}));
  create_test_service("NORVANEFMON", "--ignore-term");
  start("NORVANEFMON");
  debug.clear();
  // start() goes through the fixture's own control, which does write progress lines; they are
  // removed so that the last check concerns the monitor alone.
  lines.clear();
  EXPECT_EQ(monitor.StopService(manager(), "NORVANEFMON", 2000), common::MONITOR_TIMED_OUT);
  EXPECT_EQ(debug,
            (std::vector<std::string>{"ErrorCode: 0\r\nSS: 009 - NORVANEFMON\r\nSystem Error Code: 0"}));
  EXPECT_TRUE(lines.empty()) << "no progress log";
}

}  // namespace
