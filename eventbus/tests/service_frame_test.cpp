// The service frame and the system manager: control codes and their
// entries, a failed initialisation, each failing step's report in order,
// the switches.
#include "eventbus/service_frame.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <thread>

#include "eventbus/diagnostics.h"
#include "eventbus/service_switches.h"
#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

class RecordingController : public eventbus::ServiceController {
 public:
  bool RegisterHandler() override { return registers; }
  void ReportStatus(const eventbus::ServiceStatusRecord& status) override {
    std::lock_guard guard(lock);
    if (ended) {
      ++lateReports;
      return;
    }
    states.push_back(status.currentState);
  }
  // What a controller local to the service-main thread amounts to once that thread has gone on.
  void end() {
    std::lock_guard guard(lock);
    ended = true;
  }
  DWORD last() {
    std::lock_guard guard(lock);
    return states.empty() ? 0 : states.back();
  }
  bool registers = true;
  std::mutex lock;
  std::vector<DWORD> states;
  bool ended = false;
  int lateReports = 0;
};

std::vector<DWORD> bus_ids() {
  std::vector<DWORD> ids;
  for (const auto& entry : platform::read_event_log()) {
    if (entry.source == eventbus::SERVICE_NAME) ids.push_back(entry.id);
  }
  return ids;
}

std::vector<std::string> report_texts() {
  std::vector<std::string> texts;
  for (const auto& entry : platform::read_event_log()) {
    if (entry.id == eventbus::MSG_GENERIC) texts.push_back(entry.strings.at(0));
  }
  return texts;
}

SystemManagerOptions quick() {
  SystemManagerOptions options;
  options.stopPause = 0ms;
  return options;
}

class ServiceFrameTest : public testsupport::SysrootTest {
 protected:
  // Runs ServiceMain until it reports running.
  void start(CServiceBase& service) {
    main = std::thread([&] { service.ServiceMain(controller); });
    for (int i = 0; i < 500 && controller.last() != eventbus::STATE_RUNNING; ++i)
      std::this_thread::sleep_for(10ms);
    ASSERT_EQ(controller.last(), eventbus::STATE_RUNNING);
  }
  void TearDown() override {
    if (main.joinable()) main.join();
  }
  RecordingController controller;
  std::thread main;
};

TEST_F(ServiceFrameTest, ControlCodesGiveTheirEntriesAndStopEndsTheService) {
  CEventBusService service(quick());
  start(service);
  struct Row {
    DWORD code;
    std::vector<DWORD> entries;
  };
  const Row rows[] = {{2, {}},    {3, {}},      {4, {}},   {5, {}},     {0, {106}},
                      {6, {106}}, {127, {106}}, {128, {}}, {129, {106}}};
  for (const Row& row : rows) {
    size_t before = bus_ids().size();
    service.ControlHandler(row.code);
    std::vector<DWORD> ids = bus_ids();
    EXPECT_EQ(std::vector<DWORD>(ids.begin() + static_cast<long>(before), ids.end()), row.entries)
        << row.code;
  }
  service.ControlHandler(1);
  service.ControlHandler(1);  // a second stop is ignored
  main.join();
  EXPECT_EQ(controller.last(), eventbus::STATE_STOPPED);
  std::vector<DWORD> ids = bus_ids();
  EXPECT_EQ(ids.front(), 105u);
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 108u), 1);
  EXPECT_EQ(service.Status().win32ExitCode, 0u);
}

class FailingInit : public CServiceBase {
 public:
  FailingInit() : CServiceBase(eventbus::SERVICE_NAME) {}

 protected:
  bool OnInit() override {
    SetLastError(997);
    return false;
  }
};

TEST_F(ServiceFrameTest, FailedInitialisationStopsWithTheLastErrorAndAStopOnlyReports) {
  FailingInit service;
  service.ServiceMain(controller);
  EXPECT_EQ(service.Status().win32ExitCode, 10u);  // 997 reads as 10
  EXPECT_EQ(controller.last(), eventbus::STATE_STOPPED);
  EXPECT_EQ(bus_ids(), std::vector<DWORD>{104});
  service.ControlHandler(1);
  EXPECT_EQ(bus_ids(), std::vector<DWORD>{104});
}

TEST_F(ServiceFrameTest, UnregisteredHandlerLeavesOnlyItsEntry) {
  controller.registers = false;
  CEventBusService service(quick());
  service.ServiceMain(controller);
  EXPECT_EQ(bus_ids(), std::vector<DWORD>{103});
}

// A frame whose stop handler is still at work after it has let the wait loop
// go, as when its stop entry is slow to be written.
class LingeringStop : public CServiceBase {
 public:
  LingeringStop() : CServiceBase(eventbus::SERVICE_NAME) {}
  std::function<void()> linger;

 protected:
  bool MustAbandon() override {
    linger();
    return false;
  }
};

// The dispatcher's controller lives on the service-main thread: ServiceMain
// must not return while a stop handler that reports through it still runs.
TEST_F(ServiceFrameTest, ServiceMainOutlivesTheStopHandlerThatReportsThroughItsController) {
  LingeringStop service;
  std::mutex lock;
  std::condition_variable changed;
  bool returned = false;
  bool returnedDuringTheHandler = false;
  service.linger = [&] {
    std::unique_lock guard(lock);
    // Ample for a ServiceMain that does not wait for the handler to return.
    returnedDuringTheHandler = changed.wait_for(guard, 2s, [&] { return returned; });
  };
  main = std::thread([&] {
    service.ServiceMain(controller);
    controller.end();
    {
      std::lock_guard guard(lock);
      returned = true;
    }
    changed.notify_all();
  });
  for (int i = 0; i < 500 && controller.last() != eventbus::STATE_RUNNING; ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(controller.last(), eventbus::STATE_RUNNING);
  service.ControlHandler(1);  // as the dispatcher thread calls it
  main.join();
  EXPECT_FALSE(returnedDuringTheHandler);
  EXPECT_EQ(controller.lateReports, 0);
  EXPECT_EQ(controller.states.back(), eventbus::STATE_STOPPED);
  // A control that comes once ServiceMain has returned reaches nothing.
  service.ControlHandler(4);
  EXPECT_EQ(controller.lateReports, 0);
}

struct FailureCase {
  std::vector<DWORD> injected;
  bool init, start;
  std::vector<std::string> reports;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << "fails " << c.injected.front(); }

class SystemManagerFailures : public testsupport::SysrootTest,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(SystemManagerFailures, EachStepReportsItsOwnMessageInOrder) {
  const FailureCase& row = GetParam();
  CSystemManager manager(quick());
  for (DWORD id : row.injected) manager.InjectFailure(id);
  EXPECT_EQ(manager.Init(), row.init);
  if (row.init) {
    EXPECT_EQ(manager.Start(), row.start);
  }
  EXPECT_TRUE(manager.Stop());
  std::vector<std::string> expected;
  for (const std::string& id : row.reports) expected.push_back(eventbus::LoadMessageString(std::stoul(id)));
  EXPECT_EQ(report_texts(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, SystemManagerFailures,
    ::testing::Values(
        FailureCase{{5025, 5026}, false, false, {"5025"}}, FailureCase{{5026}, false, false, {"5026"}},
        FailureCase{{5027}, false, false, {"5027"}}, FailureCase{{5028}, false, false, {"5028"}},
        FailureCase{{5029}, true, false, {"5029"}}, FailureCase{{5030}, true, false, {"5030"}},
        FailureCase{{5031, 5032}, true, false, {"5031"}}, FailureCase{{5032}, true, false, {"5032"}},
        FailureCase{{5033, 5034, 5035, 5036}, true, true, {"5033", "5034", "5035", "5036"}}),
    [](const auto& row) { return std::to_string(row.index); });

TEST_F(ServiceFrameTest, SwitchesAreReadWithoutCaseFromTheFirstArgumentOnly) {
  CEventBusService service(quick());
  struct Row {
    std::vector<std::string> args;
    int result;
    std::string output;
  };
  const Row rows[] = {
      {{"-v"}, 0, "Norvane Event Bus Version 1.0\nThe service is not installed\n"},
      {{"-V", "-i"}, 0, "Norvane Event Bus Version 1.0\nThe service is not installed\n"},
      {{"-u"}, 0, "Norvane Event Bus is not installed\n"},
      {{"-x"}, -1, ""},
      {{}, -1, ""},
  };
  for (const Row& row : rows) {
    std::vector<std::string> args = {"zephrin"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    testing::internal::CaptureStdout();
    int result = eventbus::ParseSwitches(service, static_cast<int>(argv.size()), argv.data());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), row.output);
    EXPECT_EQ(result, row.result);
  }
}

}  // namespace
