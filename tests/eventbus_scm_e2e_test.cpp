// The event bus as a service under the service control manager stand-in:
// install, run, stop and remove through zephrin's switches and vg-sc.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/registry.h"
#include "platform/scm/scm.h"
#include "platform/scm/service_state.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/scm_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;

// Drives the bus as an installed service through command lines and judges it by exit codes,
// printed text, registry values, service state and the entries and plug-in calls it leaves behind.
// Both command helpers pass the fixture's system root, so the programs and the checks made in this
// process meet in the same registry and logs. A plug-in is subscribed before the install, because
// installing also starts the service. An accepted connection and the RUNNING state are awaited
// separately, since one does not prove the other. The stop cases then time or repeat the stop.
constexpr const char* NAME = "Norvane Event Bus";

struct Outcome {
  int exit = -1;
  std::string output;
};

// Runs the command through the shell with stderr folded into stdout, so one string holds
// everything printed. The pipe is read to its end before pclose, as a child with much output would
// otherwise block on a full pipe. An exit of -1 means that the pipe could not be opened or the
// command did not exit normally, for example on a signal.
Outcome run(const std::string& command) {
  Outcome result;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  int status = ::pclose(pipe);
  result.exit = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

class BusServiceEndToEnd : public testsupport::ScmSysrootTest {
 protected:
  Outcome zephrin(const std::string& args) {
    return run(e2e::zephrin_binary() + " --sysroot " + sysroot.path().string() + " " + args);
  }
  // The arguments reach the shell as written, so a service name with spaces needs its own quotes
  // inside `args` to stay one argument.
  Outcome sc(const std::string& args) {
    return run(testsupport::sc_program() + " --sysroot " + sysroot.path().string() + " " + args);
  }
  // Each try makes a new client, because a client that failed to connect says nothing about a bus
  // that comes up later. It sends no record, so polling adds no MessageProc call to the plug-in's
  // log.
  bool bus_answers(std::chrono::milliseconds timeout = 60s) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      testsupport::BusClient client;
      if (client.connected()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  // Gives the value's bytes as stored, with any terminating NUL, so callers cut strings at the
  // first NUL and compare numbers byte by byte. A missing key or value gives an empty string; when
  // the key does not open, `type` keeps what the caller had in it.
  std::string registry_raw(const std::string& key, const char* value, DWORD& type) {
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &handle) != ERROR_SUCCESS) return {};
    std::string data(4096, '\0');
    DWORD size = static_cast<DWORD>(data.size());
    LONG status = RegQueryValueExA(handle, value, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
    RegCloseKey(handle);
    // The size counts only on success: for a value over 4096 bytes the query fails and reports the
    // size needed, not the size read.
    data.resize(status == ERROR_SUCCESS ? size : 0);
    return data;
  }
};

TEST_F(BusServiceEndToEnd, InstallRunsTheServiceAndStopAndRemoveEndIt) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  Outcome installed = zephrin("-i");
  EXPECT_EQ(installed.exit, 0);
  EXPECT_EQ(installed.output, "Norvane Event Bus installed\n");
  DWORD type = 0;
  std::string image = registry_raw(std::string(platform::scm::SERVICES_KEY) + "\\" + NAME, "ImagePath", type);
  EXPECT_EQ(image.substr(0, image.find('\0')), "\"" + e2e::zephrin_binary() + "\"");
  std::string eventLogKey = "SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\" + std::string(NAME);
  std::string messageFile = registry_raw(eventLogKey, "EventMessageFile", type);
  EXPECT_EQ(type, REG_EXPAND_SZ);
  EXPECT_EQ(messageFile.substr(0, messageFile.find('\0')), e2e::zephrin_binary());
  std::string types = registry_raw(eventLogKey, "TypesSupported", type);
  EXPECT_EQ(type, REG_DWORD);
  // The explicit length of 4 keeps the zero bytes, which a plain C string would lose. The bytes
  // are the number 7 in little-endian order.
  EXPECT_EQ(types, std::string("\x07\0\0\0", 4));

  ASSERT_TRUE(bus_answers());
  testsupport::BusClient client;
  EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", "through the service")), 0);
  EXPECT_EQ(zephrin("-v").output, "Norvane Event Bus Version 1.0\nThe service is currently installed\n");
  // The upper-case switch is taken like the lower-case one, and a second install only reports the
  // service that is there.
  EXPECT_EQ(zephrin("-I").output, "Norvane Event Bus is already installed\n");
  ASSERT_TRUE(wait_for_state(NAME, SERVICE_RUNNING));

  // Taken before the stop is requested, so that the measured time covers the whole stop, including
  // the run of the control program.
  auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(sc("stop \"Norvane Event Bus\"").exit, 0);
  ASSERT_TRUE(wait_for_state(NAME, SERVICE_STOPPED));
  EXPECT_GE(std::chrono::steady_clock::now() - stopping, 5s);  // the pause in the stop
  EXPECT_EQ(query(NAME).dwWin32ExitCode, 0u);
  std::vector<std::string> calls;
  for (const auto& entry : e2e::plugin_log(sysroot.path())) calls.push_back(entry["call"]);
  // One record was posted, so one MessageProc stands between the start and the stop. The whole
  // list is compared, which also catches a repeated or misplaced call.
  EXPECT_EQ(calls, (std::vector<std::string>{"Init", "Start", "MessageProc", "Stop"}));

  Outcome removed = zephrin("-u");
  EXPECT_EQ(removed.exit, 0);
  EXPECT_EQ(removed.output, "Norvane Event Bus removed. (You must delete the file (" + e2e::zephrin_binary() +
                                ") yourself.)\n");
  EXPECT_EQ(zephrin("-v").output, "Norvane Event Bus Version 1.0\nThe service is not installed\n");
  std::vector<unsigned> ids = e2e::bus_event_ids();
  // One entry each for the install, the start, the stop and the removal, in the order these steps
  // were taken.
  EXPECT_EQ(ids, (std::vector<unsigned>{100, 105, 108, 101}));
}

TEST_F(BusServiceEndToEnd, RefusedManagerFailsTheInstallWithExitCodeOne) {
  // An empty marker file is enough to make the manager refuse; error 5 in the expected text is
  // ERROR_ACCESS_DENIED.
  testsupport::write_text(sysroot.path() / "scm" / ".deny", "");
  Outcome installed = zephrin("-i");
  EXPECT_EQ(installed.output, "Norvane Event Bus failed to install. Error 5\n");
  EXPECT_EQ(installed.exit, 1);
}

TEST_F(BusServiceEndToEnd, RunByHandEndsAtOnceWithExitCodeZero) {
  Outcome byHand = zephrin("");
  EXPECT_EQ(byHand.exit, 0);
  EXPECT_TRUE(e2e::bus_event_ids().empty());
}

TEST_F(BusServiceEndToEnd, UserControlsAnswerWithTheirEntries) {
  ASSERT_EQ(zephrin("-i").exit, 0);
  ASSERT_TRUE(wait_for_state(NAME, SERVICE_RUNNING));
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  SC_HANDLE service = OpenServiceA(manager, NAME, SERVICE_ALL_ACCESS);
  SERVICE_STATUS status{};
  // Windows leaves the control codes 128 to 255 to the service itself. The two sent here must
  // leave exactly one entry 106 between them; the count ignores the install and start entries
  // around it.
  EXPECT_TRUE(ControlService(service, 128, &status));
  EXPECT_TRUE(ControlService(service, 129, &status));
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
  std::vector<unsigned> ids = e2e::bus_event_ids();
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 106u), 1);
  EXPECT_EQ(sc("stop \"Norvane Event Bus\"").exit, 0);
  EXPECT_TRUE(wait_for_state(NAME, SERVICE_STOPPED));
}

TEST_F(BusServiceEndToEnd, HungPluginStillEndsAsStopped) {
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  e2e::configure_test_plugin(sysroot.path(), "HangOn=hang\n");
  ASSERT_EQ(zephrin("-i").exit, 0);
  ASSERT_TRUE(bus_answers());
  testsupport::BusClient hung;
  // Only sends the frame. A post would also wait for the reply, which cannot come while the
  // plug-in hangs.
  ASSERT_TRUE(hung.send_frame(testsupport::make_bus_record("VGRD-FLT-42", "hang")));
  // The stop must find the delivery already inside the plug-in; sent earlier, it could end the bus
  // before the hang began and prove nothing.
  e2e::wait_for_log(sysroot.path(),
                    [](const auto& log) { return !e2e::calls_named(log, "MessageProc").empty(); });
  ASSERT_TRUE(wait_for_state(NAME, SERVICE_RUNNING));
  EXPECT_EQ(sc("stop \"Norvane Event Bus\"").exit, 0);
  EXPECT_TRUE(wait_for_state(NAME, SERVICE_STOPPED));
  EXPECT_EQ(query(NAME).dwWin32ExitCode, 0u);
  auto texts = e2e::bus_report_texts();
  // The report names the held subscription by the three names it was subscribed with, joined by
  // double colons.
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [](const std::string& text) {
    return text.find("T::P::All") != std::string::npos;
  }));
}

// Whether any process of ours holds `path` open.
bool held_open(const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& process : std::filesystem::directory_iterator("/proc", ec)) {
    // Processes may end during the walk, and some descriptor folders may not be readable. With an
    // error code, a folder that cannot be opened gives an empty walk instead of an exception, and
    // the search goes on.
    std::error_code fdError;
    for (const auto& fd : std::filesystem::directory_iterator(process.path() / "fd", fdError)) {
      std::error_code linkError;
      // A link that cannot be read gives an empty path, which does not match.
      if (std::filesystem::read_symlink(fd.path(), linkError) == path) return true;
    }
  }
  return false;
}

// A central policy read from a FIFO that no writer opens: `vg-sc stop` ends
// the service as STOPPED within the wait hint its stop-pending state gives,
// nothing is written, and the bus log names the source.
TEST_F(BusServiceEndToEnd, SilentFileSourceLetsTheStopEndWithinItsWaitHint) {
  const std::filesystem::path fifo = sysroot.path() / "central.fifo";
  const std::filesystem::path handoff = sysroot.path() / "VGRD_Policy.ini";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const char* key = "SOFTWARE\\Norvane\\CentralPolicy\\Veyrguard";
  ASSERT_TRUE(platform::write_registry_string(key, "Enabled", "1"));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyURI", "file://" + fifo.string()));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyFullFileName", handoff.string()));
  ASSERT_EQ(zephrin("-i").exit, 0);
  ASSERT_TRUE(wait_for_state(NAME, SERVICE_RUNNING));
  // The first read comes a cycle after the start.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       !held_open(fifo) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(50ms);
  // A plain blocking open of a FIFO without a writer would not have returned a descriptor yet.
  // Seeing one shows that the open is over and that the stop meets a source which stays silent.
  ASSERT_TRUE(held_open(fifo)) << "the bus never read its source";
  const auto stopping = std::chrono::steady_clock::now();
  EXPECT_EQ(sc("stop \"Norvane Event Bus\"").exit, 0);
  // Collects the largest wait hint seen while the stop is pending, as a later pending report may
  // carry a smaller one. It stays 0 if no poll, 20 ms apart, meets that state, and the check on
  // its value then fails.
  DWORD hint = 0;
  SERVICE_STATUS status = query(NAME);
  for (auto deadline = stopping + 60s;
       status.dwCurrentState != SERVICE_STOPPED && std::chrono::steady_clock::now() < deadline;
       status = query(NAME)) {
    if (status.dwCurrentState == SERVICE_STOP_PENDING) hint = std::max(hint, status.dwWaitHint);
    std::this_thread::sleep_for(20ms);
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - stopping);
  ASSERT_EQ(status.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << "still stopping after 60 s";
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  // The deliveries' bounded wait, the pause and a margin.
  EXPECT_EQ(hint, 20000u);
  // The 20000 ms are the 10 s wait for deliveries and the 5 s pause, which leaves 5 s of margin.
  // The bound is the hint itself, because a manager may take a service that outlasts it for hung.
  EXPECT_LE(took.count(), static_cast<int64_t>(hint));
  EXPECT_FALSE(std::filesystem::exists(handoff));
  auto texts = e2e::bus_report_texts();
  EXPECT_TRUE(std::any_of(texts.begin(), texts.end(), [&](const std::string& text) {
    return text.find("The source file://" + fifo.string() +
                     " of the central policy Veyrguard had not answered") == 0;
  }));
}

// Starts and stops in a row through the service control manager: every stop
// ends the process as it reported, never on a signal nor with a sanitizer's
// report, whatever the bus did while it ran.
struct StopRounds {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* label;
  // Records posted before each stop, each on a connection of its own.
  int events;
  DWORD control;  // a user control sent before the stop; 0 for none
};

// GoogleTest finds this by argument lookup and prints the label; otherwise it would dump the row's
// raw bytes.
void PrintTo(const StopRounds& row, std::ostream* out) { *out << row.label; }

class BusServiceStops : public BusServiceEndToEnd, public ::testing::WithParamInterface<StopRounds> {};

TEST_P(BusServiceStops, EveryStopEndsTheProcessWithoutASignal) {
  constexpr int ROUNDS = 2;
  const StopRounds& row = GetParam();
  e2e::subscribe_test_plugin("T", "P", "All", {{"Workgroup", "*"}});
  ASSERT_EQ(zephrin("-i").exit, 0);
  for (int round = 0; round < ROUNDS; ++round) {
    // The install has already started the service for the first round, so only later rounds start
    // it themselves.
    if (round > 0) {
      ASSERT_EQ(sc("start \"Norvane Event Bus\"").exit, 0) << round;
    }
    ASSERT_TRUE(bus_answers()) << round;
    ASSERT_TRUE(wait_for_state(NAME, SERVICE_RUNNING)) << round;
    for (int i = 0; i < row.events; ++i) {
      testsupport::BusClient client;
      EXPECT_EQ(client.post(testsupport::make_bus_record("VGRD-FLT-42", "event " + std::to_string(i))), 0);
    }
    if (row.control != 0) {
      SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
      SC_HANDLE service = OpenServiceA(manager, NAME, SERVICE_ALL_ACCESS);
      SERVICE_STATUS status{};
      EXPECT_TRUE(ControlService(service, row.control, &status)) << GetLastError();
      CloseServiceHandle(service);
      CloseServiceHandle(manager);
    }
    EXPECT_EQ(sc("stop \"Norvane Event Bus\"").exit, 0) << round;
    ASSERT_TRUE(wait_for_state(NAME, SERVICE_STOPPED)) << round;
    EXPECT_EQ(query(NAME).dwWin32ExitCode, 0u) << round;
  }
  // The shim's log holds each end as the process ended, and the process's own output.
  const std::string log = testsupport::read_text(platform::scm::log_file(NAME));
  // The log gathers both rounds, so two stops must leave two such lines. A process that ended
  // otherwise leaves the count short even though the service state looked right.
  size_t cleanEnds = 0;
  // Stepping one character past each match keeps the search from finding the same line again.
  for (size_t at = 0; (at = log.find("the program ended; exit code 0\n", at)) != std::string::npos; ++at)
    ++cleanEnds;
  EXPECT_EQ(cleanEnds, static_cast<size_t>(ROUNDS)) << log;
  for (const char* fault : {"on signal", "Sanitizer", "runtime error"})
    EXPECT_EQ(log.find(fault), std::string::npos) << fault << "\n" << log;
}

INSTANTIATE_TEST_SUITE_P(Rounds, BusServiceStops,
                         ::testing::Values(StopRounds{"Idle", 0, 0}, StopRounds{"AfterEvents", 5, 0},
                                           StopRounds{"AfterAUserControl", 2, 128}),
                         [](const auto& row) { return std::string(row.param.label); });

}  // namespace
