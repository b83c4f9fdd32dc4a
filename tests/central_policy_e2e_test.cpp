// The central policy monitor in the running event bus, in real time: a
// policy served on loopback is written to its file and the console stand-in
// is started with "/ufn Veyrguard", once per content; a stop is never held by
// a source that does not answer, and what the stop cut off is neither written
// nor handed on; a console that fails leaves its reason in the bus's log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <thread>

#include "eventbus/tests/policy_server.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/bus_fixture.h"

namespace {

using namespace std::chrono_literals;

std::vector<nlohmann::json> starts(const std::filesystem::path& log) {
  std::vector<nlohmann::json> lines;
  std::ifstream in(log);
  std::string line;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

std::vector<nlohmann::json> wait_for_starts(const std::filesystem::path& log, size_t count,
                                            std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (starts(log).size() < count && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(100ms);
  return starts(log);
}

class CentralPolicyEndToEnd : public testsupport::SysrootTest {};

TEST_F(CentralPolicyEndToEnd, ServedPolicyIsWrittenAndTheConsoleStartedOncePerContent) {
  for (const char* name : {"http_proxy", "HTTP_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
  bustest::PolicyServer server;
  server.set_policy("[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  std::filesystem::path policy = sysroot.path() / "install" / "VGRD_Policy.ini";
  std::filesystem::path log = sysroot.path() / "console-starts.log";
  ::setenv("VG_ARGV_LOG", log.c_str(), 1);
  ::setenv("VG_WATCHED_FILE", policy.c_str(), 1);
  const char* key = "SOFTWARE\\Norvane\\CentralPolicy\\Veyrguard";
  ASSERT_TRUE(platform::write_registry_string(key, "Enabled", "1"));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyURI", server.url("/policy.ini")));
  ASSERT_TRUE(platform::write_registry_string(key, "PolicyFullFileName", policy.string()));
  ASSERT_TRUE(platform::write_registry_string(key, "ConsoleFullFileName", VG_ARGV_RECORDER));
  ASSERT_TRUE(platform::write_registry_string(key, "ProductName", "Veyrguard"));
  e2e::WebhostProcess bus;
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, sysroot.path(), error)) << error;

  auto first = wait_for_starts(log, 1, 25s);
  ASSERT_EQ(first.size(), 1u) << bus.output();
  EXPECT_EQ(first[0]["argv"], nlohmann::json::array({"/ufn", "Veyrguard"}));
  EXPECT_EQ(first[0]["policy"], "[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  EXPECT_EQ(first[0]["inherited"], 0);  // not the bus socket, nor anything else

  server.set_policy("[Keywords]\r\n1=1,3,<IFRAME\r\n");
  auto second = wait_for_starts(log, 2, 25s);
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[1]["policy"], "[Keywords]\r\n1=1,3,<IFRAME\r\n");
  // An unchanged policy starts nothing more: the monitor fetches one at a time, so once a second
  // fetch after the start is answered, the first one has been acted on.
  const unsigned fetched = server.fetches();
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       server.fetches() < fetched + 2 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(server.fetches(), fetched + 2) << "the monitor stopped fetching: " << bus.output();
  EXPECT_EQ(starts(log).size(), 2u);
  EXPECT_EQ(bus.stop(SIGTERM), 0);
  ::unsetenv("VG_ARGV_LOG");
  ::unsetenv("VG_WATCHED_FILE");
}

void set_policy_key(const std::string& name, const std::string& uri, const std::filesystem::path& file,
                    const std::string& console, const std::string& product = "Veyrguard") {
  const std::string key = "SOFTWARE\\Norvane\\CentralPolicy\\" + name;
  ASSERT_TRUE(platform::write_registry_string(key.c_str(), "Enabled", "1"));
  ASSERT_TRUE(platform::write_registry_string(key.c_str(), "PolicyURI", uri));
  ASSERT_TRUE(platform::write_registry_string(key.c_str(), "PolicyFullFileName", file.string()));
  ASSERT_TRUE(platform::write_registry_string(key.c_str(), "ConsoleFullFileName", console));
  ASSERT_TRUE(platform::write_registry_string(key.c_str(), "ProductName", product));
}

// Whether process `pid` holds `path` open.
bool holds_open(pid_t pid, const std::filesystem::path& path) {
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    if (std::filesystem::read_symlink(entry.path(), ec) == path) return true;
  }
  return false;
}

bool any_text_has(const std::string& part) {
  auto texts = e2e::bus_report_texts();
  return std::any_of(texts.begin(), texts.end(),
                     [&](const std::string& text) { return text.find(part) != std::string::npos; });
}

// Four FIFO sources, each read by the bus when the stop comes: one never
// opened by a writer, one held open silent, and the same two whose writer
// sends a policy once the stop was asked. The bus stops (a source that held
// it would keep it running for ever), writes no hand-off file, starts no
// console, and names each source in its log.
TEST_F(CentralPolicyEndToEnd, StopIsNotHeldBySilentFileSourcesAndWhatTheyLaterSendIsDropped) {
  struct Source {
    std::string name;
    bool heldOpen;
    bool sendsLater;
    std::filesystem::path fifo;
    std::filesystem::path handoff;
    int writer = -1;
  };
  std::vector<Source> sources = {{"NoWriter", false, false},
                                 {"Silent", true, false},
                                 {"NoWriterSendsLater", false, true},
                                 {"SilentSendsLater", true, true}};
  std::filesystem::path log = sysroot.path() / "console-starts.log";
  ::setenv("VG_ARGV_LOG", log.c_str(), 1);
  for (Source& source : sources) {
    source.fifo = sysroot.path() / (source.name + ".fifo");
    source.handoff = sysroot.path() / (source.name + "-VGRD_Policy.ini");
    ASSERT_EQ(::mkfifo(source.fifo.c_str(), 0600), 0);
    set_policy_key(source.name, "file://" + source.fifo.string(), source.handoff, VG_ARGV_RECORDER);
  }
  e2e::WebhostProcess bus;
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, sysroot.path(), error)) << error;
  // The first read comes a cycle after the start (a URI is read once it has stayed a cycle).
  for (const Source& source : sources) {
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         !holds_open(bus.pid(), source.fifo) && std::chrono::steady_clock::now() < deadline;)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(holds_open(bus.pid(), source.fifo)) << source.name << ": " << bus.output();
  }
  for (Source& source : sources) {
    if (!source.heldOpen) continue;
    source.writer = ::open(source.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(source.writer, 0) << source.name;
  }
  ::kill(bus.pid(), SIGTERM);
  // The endpoint's socket goes once the stop is under way, after the monitor was told.
  for (auto deadline = std::chrono::steady_clock::now() + 60s;
       std::filesystem::exists(sysroot.path() / "eventbus" / "isam") &&
       std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(std::filesystem::exists(sysroot.path() / "eventbus" / "isam"));
  // A reader that let go makes the write fail (EPIPE) rather than end the test.
  struct sigaction ignore {
  }, previous{};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  const std::string late = "[Keywords]\r\n1=1,3,<LATE\r\n";
  for (Source& source : sources) {
    if (!source.sendsLater) continue;
    if (source.writer < 0) source.writer = ::open(source.fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (source.writer >= 0) (void)!::write(source.writer, late.data(), late.size());
    if (source.writer >= 0) ::close(source.writer);
    source.writer = -1;
  }
  EXPECT_EQ(bus.wait_exit(60s), 0) << bus.output();
  ::sigaction(SIGPIPE, &previous, nullptr);
  for (Source& source : sources) {
    if (source.writer >= 0) ::close(source.writer);
    EXPECT_FALSE(std::filesystem::exists(source.handoff)) << source.name;
    EXPECT_TRUE(any_text_has("The source file://" + source.fifo.string() + " of the central policy " +
                             source.name + " had not answered when the service stopped"))
        << source.name << ": " << bus.output();
  }
  EXPECT_FALSE(std::filesystem::exists(log)) << "a console was started";
  ::unsetenv("VG_ARGV_LOG");
}

// The real console started by the bus on a root where it cannot start: its
// reason and its exit status reach the bus's log, where the bus's other
// events are.
TEST_F(CentralPolicyEndToEnd, FailedConsoleLeavesItsReasonAndExitStatusInTheBusLog) {
  std::filesystem::path source = sysroot.path() / "central.ini";
  testsupport::write_text(source, "[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  std::filesystem::path handoff = sysroot.path() / "VGRD_Policy.ini";
  set_policy_key("Veyrguard", "file://" + source.string(), handoff, VG_CONSOLE_BINARY);
  set_policy_key("Other", "file://" + source.string(), sysroot.path() / "other.ini", VG_CONSOLE_BINARY,
                 "NoSuchProduct");
  e2e::WebhostProcess bus;
  std::string error;
  ASSERT_TRUE(e2e::start_bus(bus, sysroot.path(), error)) << error;
  const std::string console = std::string(VG_CONSOLE_BINARY);
  const std::string unknown =
      "The console " + console +
      " /ufn NoSuchProduct started for the central policy Other ended with exit status "
      "2. Its error output: vg-console: /ufn: unknown product \"NoSuchProduct\"";
  const std::string ufn = "The console " + console +
                          " /ufn Veyrguard started for the central policy Veyrguard "
                          "ended with exit status ";
  for (auto deadline = std::chrono::steady_clock::now() + 90s;
       !(any_text_has(unknown) && any_text_has(ufn)) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(any_text_has(unknown)) << bus.output();
  ASSERT_TRUE(any_text_has(ufn)) << bus.output();
  // On a root with no console settings the site policy manager cannot start: its reason is there.
  auto texts = e2e::bus_report_texts();
  auto found = std::find_if(texts.begin(), texts.end(), [&](const auto& t) { return t.find(ufn) == 0; });
  EXPECT_EQ(found->find(ufn + "0."), std::string::npos) << *found;
  EXPECT_NE(found->find(". Its error output: vg-console: "), std::string::npos) << *found;
  EXPECT_NE(bus.output().find(unknown), std::string::npos);  // its stderr, as the other reports
  EXPECT_EQ(bus.stop(SIGTERM), 0);
}

}  // namespace
