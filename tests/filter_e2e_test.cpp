// The filter inside the real webhost program, with a real client: block
// responses byte for byte, the events they report, and live reloads through
// the refresh handshake.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <regex>
#include <thread>

#include "platform/kernel_object_channel.h"
#include "platform/named_event.h"
#include "platform/registry.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/open_hold.h"
#include "platform/testsupport/temp_sysroot.h"
#include "tests/webhost_fixture.h"

namespace {

using namespace std::chrono_literals;
using testsupport::write_text;

class FilterEndToEnd : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    site.root = sysroot.path() / "wwwroot";
    write_text(site.root / "index.htm", "<html>home</html>\n");
    write_text(site.root / "moved.htm", "moved\n");
    write_text(site.root / "scripts" / "run.htm", "run\n");
    ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
    policy("web0.ini",
           "[Methods]\r\n1=1,GET\r\n2=1,POST\r\n[Keywords]\r\n1=1,3,<SCRIPT\r\n"
           "[Variables]\r\nEMAIL=admin@example.org\r\n[Errors]\r\n406file=1,1,\r\n404file=1,1,\r\n"
           "[IfFileExist]\r\nCheck=1\r\n");
    policy("option.ini", "[webs]\r\n1=1\r\n");
    policy("web1.ini", "[url]\r\n1=web1-0,0,/\r\n2=web1-1,1,/scripts/\r\n[web]\r\nRFCCheck=1\r\n" +
                           web_switches + "[Folders]\r\n0=1," + site.root.string() + "\r\n");
    policy("web1-0.ini", "");
    policy("web1-1.ini", "[Errors]\r\n406file=1,2,/moved.htm\r\n");
  }

  std::filesystem::path install() const { return sysroot.path() / "install"; }
  void policy(const std::string& name, const std::string& text) {
    write_text(install() / "Policies" / name, text);
  }

  void start() {
    e2e::write_metabase(sysroot.path(), {site}, {e2e::FilterSpec{}});
    std::string error;
    ASSERT_TRUE(webhost.start(sysroot.path(), error)) << error;
    port = webhost.port();
  }

  // Freed memory must go back to the allocator at once for resident sizes
  // to mean anything.
  void start_freeing_at_once() {
    std::string options = getenv("ASAN_OPTIONS") != nullptr ? getenv("ASAN_OPTIONS") : "";
    setenv("ASAN_OPTIONS", (options + (options.empty() ? "" : ":") + "quarantine_size_mb=1").c_str(), 1);
    start();
    setenv("ASAN_OPTIONS", options.c_str(), 1);
  }

  // Runs the refresh handshake tool; its exit code.
  int refresh() {
    std::string command =
        std::string(VG_REFRESH_BINARY) + " --sysroot " + sysroot.path().string() + " >/dev/null 2>&1";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The filter loads its policies on its own thread after start: wait until
  // the site is protected.
  void wait_until_protected() {
    for (int i = 0; i < 200; ++i) {
      if (e2e::http_get(port, "/?x=<script>").status == 406) return;
      std::this_thread::sleep_for(20ms);
    }
    FAIL() << "the policy never took effect";
  }

  std::string web_switches;
  e2e::SiteSpec site;
  e2e::WebhostProcess webhost;
  uint16_t port = 0;
};

TEST_F(FilterEndToEnd, BlockedRequestGetsTheAlertPageWithItsReferenceId) {
  testsupport::BusListener bus;
  start();
  wait_until_protected();
  bus.wait_for(2, 60s);  // the armed event and the probe's event
  size_t before = bus.events().size();

  e2e::HttpResponse response = e2e::http_get(port, "/index.htm?q=%3Cscript%3Ealert(1)");
  ASSERT_TRUE(response.complete);
  EXPECT_EQ(response.head.substr(0, response.head.find("\r\n")), "HTTP/1.1 406 Not Acceptable");
  EXPECT_EQ(response.header("Content-Type"), "text/html");
  EXPECT_EQ(response.header("Content-Length"), std::to_string(response.body.size()));
  EXPECT_NE(response.body.find("Web Server Security Alert"), std::string::npos);
  EXPECT_NE(response.body.find("mailto:admin@example.org"), std::string::npos);
  EXPECT_EQ(response.body.find("<TRACKIDTOKEN>"), std::string::npos);

  std::smatch match;
  ASSERT_TRUE(std::regex_search(response.body, match, std::regex("Reference ID:(&nbsp;)*([0-9]{14})")));
  std::string referenceId = match[2];
  EXPECT_NE(response.body.find("Veyrguard Error " + referenceId), std::string::npos);

  auto events = bus.wait_for(before + 1, 60s);
  ASSERT_GT(events.size(), before);
  const testsupport::BusEvent& event = events.back();
  EXPECT_EQ(event.name, "VGRD-FLT-42");
  EXPECT_EQ(event.pair("RefID"), referenceId);
  EXPECT_EQ(event.pair("Keyword"), "<SCRIPT");
  EXPECT_EQ(event.pair("Remote IP"), "127.0.0.1");
  EXPECT_EQ(event.pair("WebID"), "1");
}

TEST_F(FilterEndToEnd, MissingFileGetsTheNotFoundPageAndRedirectsHaveNoBody) {
  start();
  wait_until_protected();
  e2e::HttpResponse missing = e2e::http_get(port, "/nothing-here.htm");
  EXPECT_EQ(missing.head.substr(0, missing.head.find("\r\n")), "HTTP/1.1 404 Not Found");
  EXPECT_EQ(missing.header("Content-Length"), std::to_string(missing.body.size()));
  EXPECT_NE(missing.body.find("Web Server Security Alert"), std::string::npos);

  e2e::HttpResponse redirected = e2e::http_get(port, "/scripts/run.htm?x=<script>");
  EXPECT_EQ(redirected.status, 302);
  EXPECT_EQ(redirected.header("Location"), "/moved.htm");
  EXPECT_TRUE(redirected.body.empty());
}

TEST_F(FilterEndToEnd, MalformedHeadIsRefusedAndReported) {
  testsupport::BusListener bus;
  start();
  wait_until_protected();
  size_t before = bus.wait_for(2, 60s).size();
  // No colon: the host passes the line on (it refuses "X=1: y" itself, its name being no token).
  e2e::HttpResponse response =
      e2e::http_exchange(port, "GET /index.htm HTTP/1.1\r\nHost: a\r\nX=1 y\r\n\r\n");
  EXPECT_EQ(response.status, 406);
  auto events = bus.wait_for(before + 1, 60s);
  ASSERT_GT(events.size(), before);
  EXPECT_EQ(events.back().name, "VGRD-FLT-64");
  EXPECT_EQ(events.back().pair("Keyword"), "Failed in VerifyRFC( no = without a state - No Useragent)");
  EXPECT_EQ(events.back().pair("RefID").size(), 14u);
}

TEST_F(FilterEndToEnd, TestModeLetsViolationsThroughButReportsThem) {
  web_switches = "TestMode=1\r\n";
  SetUp();
  testsupport::BusListener bus;
  start();
  // Wait for the policy through its report, since nothing is blocked.
  for (int i = 0; i < 3000 && bus.events().size() < 2; ++i) {
    e2e::http_get(port, "/index.htm?x=<script>");
    std::this_thread::sleep_for(20ms);
  }
  e2e::HttpResponse response = e2e::http_get(port, "/index.htm?x=<script>");
  EXPECT_EQ(response.status, 200);
  EXPECT_EQ(response.body, "<html>home</html>\n");
  auto events = bus.wait_for(3, 60s);
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.back().name, "VGRD-FLT-42");
}

TEST_F(FilterEndToEnd, ChangedPolicyTakesEffectAfterTheRefreshHandshake) {
  start();
  wait_until_protected();
  EXPECT_EQ(e2e::http_get(port, "/index.htm?name=alice").status, 200);
  policy("web1-0.ini", "[Keywords]\r\n1=1,2,ALICE\r\n");
  // The tool exits 0 only on the filter's answer within its own wait.
  EXPECT_EQ(refresh(), 0);
  EXPECT_EQ(e2e::http_get(port, "/index.htm?name=alice").status, 406);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

TEST_F(FilterEndToEnd, ReloadSlowerThanTheHandshakeStillPublishesItsPolicy) {
  start();
  wait_until_protected();
  policy("web1-0.ini", "[Keywords]\r\n1=1,2,ALICE\r\n");
  // A URL policy file whose opening waits for the test (a lease on it) holds the reload.
  testsupport::OpenHold hold(install() / "Policies" / "web1-9.ini", "");
  ASSERT_TRUE(hold.held()) << "this file system takes no lease";
  policy("web1.ini",
         "[url]\r\n1=web1-0,0,/\r\n2=web1-1,1,/scripts/\r\n3=web1-9,1,/hold/\r\n[web]\r\n"
         "RFCCheck=1\r\n[Folders]\r\n0=1," +
             site.root.string() + "\r\n");
  EXPECT_EQ(refresh(), 2);  // no answer within 7000 ms
  EXPECT_TRUE(hold.waited_on());
  hold.release();
  int status = 0;
  for (int i = 0; i < 500 && status != 406; ++i) {
    status = e2e::http_get(port, "/index.htm?name=alice").status;
    if (status != 406) std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(status, 406);  // the slow reload was published all the same
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

// A number from a process's /proc status ("VmRSS:" in KiB, "Threads:").
long process_status(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(field.size()));
  }
  return -1;
}
long resident_kib(pid_t pid) { return process_status(pid, "VmRSS:"); }
long thread_count(pid_t pid) { return process_status(pid, "Threads:"); }

TEST_F(FilterEndToEnd, MemoryStaysLevelAcrossReloads) {
  // A tree large enough to show in the resident size: many keywords, each
  // URL policy with its own search automaton.
  std::string keywords = "[Keywords]\r\n";
  for (int i = 0; i < 3000; ++i)
    keywords += std::to_string(i) + "=1,15,ATTACK-PATTERN-NUMBER-" + std::to_string(i) + "\r\n";
  policy("web1-0.ini", keywords);
  start_freeing_at_once();
  wait_until_protected();
  const long start = resident_kib(webhost.pid());
  ASSERT_GT(start, 0);
  // Replaced trees are kept for 30 s, at most a bounded number of them, so
  // the tree count is level by then. Each reload finds a change, or it would
  // publish nothing. The resident size swings by a tree or two as each new
  // tree is built and an old one freed, so the highest reading of each half
  // of the level stretch is compared, not single readings.
  const auto began = std::chrono::steady_clock::now();
  long earlyPeak = 0;
  long latePeak = 0;
  for (int round = 0;; ++round) {
    const auto elapsed = std::chrono::steady_clock::now() - began;
    if (elapsed >= 50s) break;
    policy("web1-1.ini",
           "[Errors]\r\n406file=1,2,/moved.htm\r\n[Variables]\r\nROUND=" + std::to_string(round) + "\r\n");
    ASSERT_EQ(refresh(), 0);
    std::this_thread::sleep_for(200ms);
    const long now = resident_kib(webhost.pid());
    if (elapsed >= 37500ms)
      latePeak = std::max(latePeak, now);
    else if (elapsed >= 25s)
      earlyPeak = std::max(earlyPeak, now);
  }
  EXPECT_EQ(e2e::http_get(port, "/index.htm?q=ATTACK-PATTERN-NUMBER-7").status, 406);
  // The trees kept add some 17 trees to the start; keeping one tree in eight
  // for good, the last 12 s would add another seven.
  EXPECT_LT(latePeak - earlyPeak, (earlyPeak - start) / 8) << start << " " << earlyPeak << " " << latePeak;
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

// Any local account may signal the refresh event, as fast as it likes: the
// signals coalesce, unchanged files publish nothing, replaced trees share one
// release thread, and every request made meanwhile is answered as it should.
TEST_F(FilterEndToEnd, ARefreshStormKeepsThreadsAndMemoryBoundedAndLosesNoRequest) {
  start_freeing_at_once();
  wait_until_protected();
  // The listener makes its event only after the first load has published the
  // tree, so a request may see the protection a moment before the event exists.
  HANDLE refreshEvent = nullptr;
  for (int i = 0; i < 500 && refreshEvent == nullptr; ++i) {
    refreshEvent = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Global\\VEYRGUARD_REFRESH");
    if (refreshEvent == nullptr) std::this_thread::sleep_for(10ms);
  }
  ASSERT_NE(refreshEvent, nullptr);
  const long threadsBefore = thread_count(webhost.pid());
  const long memoryBefore = resident_kib(webhost.pid());
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> served{0};
  std::thread client([&] {
    for (int i = 0; !stop.load(); ++i) {
      bool attack = i % 3 == 0;
      if (e2e::http_get(port, attack ? "/index.htm?q=<script>" : "/index.htm").status != (attack ? 406 : 200))
        failures.fetch_add(1);
      served.fetch_add(1);
    }
  });
  long mostThreads = threadsBefore;
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; std::chrono::steady_clock::now() - began < 5s; ++i) {
    ASSERT_TRUE(SetEvent(refreshEvent));
    std::this_thread::sleep_for(200us);
    if (i % 500 == 0) {
      policy("web1-0.ini", "[Variables]\r\nROUND=" + std::to_string(i) + "\r\n");  // a few real changes
      mostThreads = std::max(mostThreads, thread_count(webhost.pid()));
    }
  }
  stop = true;
  client.join();
  CloseHandle(refreshEvent);
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(served.load(), 20);
  // Thousands of signals, yet a release thread and a few connection threads:
  // the host gives a connection that arrives while the last one's thread is
  // still closing a thread of its own, and a loaded machine makes that common
  // (seven once beside a full test run).
  EXPECT_LE(mostThreads - threadsBefore, 12) << threadsBefore << " " << mostThreads;
  EXPECT_LT(resident_kib(webhost.pid()) - memoryBefore, 64 * 1024);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

// Runs vg-refresh as another account; its exit code (100 and up: it could not be run).
int refresh_as(uid_t uid, const std::filesystem::path& sysroot) {
  // The account may not reach the build, whose checkout may lie in a folder only its owner can
  // enter: it runs a copy inside the system root, which it does reach. vg-refresh links no
  // library of the build.
  const std::filesystem::path program = sysroot / "programs" / "vg-refresh";
  std::error_code ec;
  std::filesystem::create_directories(program.parent_path(), ec);
  std::filesystem::copy_file(VG_REFRESH_BINARY, program, std::filesystem::copy_options::overwrite_existing,
                             ec);
  if (ec || ::chmod(program.parent_path().c_str(), 0755) != 0 || ::chmod(program.c_str(), 0755) != 0)
    return 102;
  pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgid(uid) != 0 || ::setuid(uid) != 0) _exit(100);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::execl(program.c_str(), program.c_str(), "--sysroot", sysroot.c_str(), static_cast<char*>(nullptr));
    _exit(101);
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A hostile local account, running before and while the web host starts,
// serves and stops: it can take no lock the host needs, write no event, and
// hold up neither the host nor the management side (here a third account),
// and reloads keep working.
TEST_F(FilterEndToEnd, AnotherAccountCannotHangTheHostOrTheRefreshToolNorStopReloads) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch accounts";
  ::chmod(sysroot.path().c_str(), 0755);
  const std::filesystem::path kernel = sysroot.path() / "kernel";
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t attacker = ::fork();
  if (attacker == 0) {
    ::close(report[0]);
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) _exit(10);
    std::vector<int> held;
    for (;;) {
      // Any of these succeeding is a fault: say so and stop.
      for (const char* name : {".namespace.lock", "Global%5CVEYRGUARD_REFRESH", "Global%5CVEYRGUARD_UPDATE",
                               "VeyrguardLogMutex"}) {
        int fd = ::open((kernel / name).c_str(), O_RDONLY);
        if (fd >= 0) {
          ::write(report[1], name, 1);
          _exit(0);
        }
      }
      if (::open((kernel / "planted").c_str(), O_RDWR | O_CREAT, 0666) >= 0) {
        ::write(report[1], "p", 1);
        _exit(0);
      }
      // Connections held without a word, and signals it is allowed to give.
      if (held.size() < 64) {
        int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::string path =
            (kernel / platform::kernel::channel_file_name("Global%5CVEYRGUARD_UPDATE")).string();
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
          held.push_back(fd);
        else
          ::close(fd);
      }
      if (HANDLE r = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Global\\VEYRGUARD_REFRESH")) {
        SetEvent(r);
        CloseHandle(r);
      }
      std::this_thread::sleep_for(1ms);
    }
  }
  ::close(report[1]);
  start();
  wait_until_protected();
  EXPECT_EQ(e2e::http_get(port, "/index.htm?name=alice").status, 200);
  policy("web1-0.ini", "[Keywords]\r\n1=1,2,ALICE\r\n");
  EXPECT_EQ(refresh_as(65533, sysroot.path()), 0);
  EXPECT_EQ(e2e::http_get(port, "/index.htm?name=alice").status, 406);
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
  ::kill(attacker, SIGKILL);
  ::waitpid(attacker, nullptr, 0);
  char tampered = 0;
  EXPECT_EQ(::read(report[0], &tampered, 1), 0) << "the other account opened or planted: " << tampered;
  ::close(report[0]);
}

TEST_F(FilterEndToEnd, RefreshToolFailsClearlyWithoutARunningFilter) { EXPECT_NE(refresh(), 0); }

TEST_F(FilterEndToEnd, ReloadsUnderLoadLoseNoRequest) {
  start();
  wait_until_protected();
  std::atomic<bool> stop{false};
  std::atomic<int> failures{0};
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int c = 0; c < 4; ++c) {
    clients.emplace_back([&] {
      while (!stop.load()) {
        e2e::HttpClient client(port);
        for (int i = 0; i < 20 && !stop.load(); ++i) {
          bool attack = i % 5 == 0;
          if (!client.send(attack ? "GET /index.htm?q=<script> HTTP/1.1\r\nHost: a\r\n\r\n"
                                  : "GET /index.htm HTTP/1.1\r\nHost: a\r\n\r\n")) {
            failures.fetch_add(1);
            break;
          }
          e2e::HttpResponse response = client.read_response();
          if (response.status != (attack ? 406 : 200)) failures.fetch_add(1);
          served.fetch_add(1);
          if (attack) break;  // a blocked request ends its connection
        }
      }
    });
  }
  for (int reload = 0; reload < 10; ++reload) {
    // Requests in flight around every reload: wait for a dozen more answers, however slow they come.
    const int before = served.load();
    for (int i = 0; i < 6000 && served.load() < before + 12; ++i) std::this_thread::sleep_for(10ms);
    policy("web1-0.ini", "[Variables]\r\nROUND=" + std::to_string(reload) + "\r\n");
    EXPECT_EQ(refresh(), 0);
  }
  stop = true;
  for (auto& client : clients) client.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_GT(served.load(), 100);
  // A sanitizer report in the web host would make it exit non-zero.
  EXPECT_EQ(webhost.stop(SIGTERM), 0) << webhost.output();
}

}  // namespace
