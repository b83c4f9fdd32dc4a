// The monitor threads on short cycles: whole files under concurrent writers
// and a stop, the replaced file's mode kept, many subkeys started and stopped.
#include "eventbus/central_policy_monitor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "eventbus/program_start.h"
#include "eventbus/tests/bus_test_support.h"
#include "eventbus/uri_monitor.h"
#include "platform/atomic_file.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;

class CentralPolicyMonitorTest : public testsupport::SysrootTest {
 protected:
  void subkey(const std::string& name, const std::string& uri, const std::filesystem::path& file) {
    std::string key = std::string(eventbus::CENTRAL_POLICY_KEY) + "\\" + name;
    bustest::set_string(key, "Enabled", "1");
    bustest::set_string(key, "PolicyURI", uri);
    bustest::set_string(key, "PolicyFullFileName", file.string());
    bustest::set_string(key, "ProductName", "Veyrguard");
  }
};

TEST_F(CentralPolicyMonitorTest, ReadersSeeOnlyWholeFilesWithTheirModeKept) {
  const size_t size = 16u << 20;
  std::filesystem::path a = sysroot.path() / "a.ini", b = sysroot.path() / "b.ini";
  std::filesystem::path target = sysroot.path() / "policy.ini";
  testsupport::write_text(a, std::string(size, 'A'));
  testsupport::write_text(b, std::string(size, 'B'));
  testsupport::write_text(target, "old");
  ::chmod(target.c_str(), 0600);
  subkey("One", "FILE://" + a.string(), target);
  subkey("Two", "file://" + b.string(), target);
  CCentralPolicyMonitor monitor;
  monitor.SetCycle(20ms);
  ASSERT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 2u);
  int whole = 0, torn = 0;
  bool sawNew = false;
  auto until = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < until || !sawNew) {
    std::string text;
    if (!platform::read_whole_file(target, text)) continue;
    bool ok = text == "old" || text == std::string(size, 'A') || text == std::string(size, 'B');
    (ok ? whole : torn)++;
    sawNew = sawNew || text != "old";
    if (std::chrono::steady_clock::now() > until + 30s) break;
  }
  EXPECT_TRUE(monitor.Stop());  // possibly in the middle of a write
  EXPECT_TRUE(sawNew);
  EXPECT_EQ(torn, 0) << whole << " whole reads";
  std::string text;
  ASSERT_TRUE(platform::read_whole_file(target, text));
  EXPECT_TRUE(text == std::string(size, 'A') || text == std::string(size, 'B'));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

TEST_F(CentralPolicyMonitorTest, ManySubkeysStartAndStopCleanly) {
  for (int i = 0; i < 32; ++i) {
    subkey("Key" + std::to_string(i), "FILE://" + (sysroot.path() / "none.ini").string(),
           sysroot.path() / ("policy" + std::to_string(i) + ".ini"));
  }
  CCentralPolicyMonitor monitor;  // real 10 s cycles: the stop interrupts them
  ASSERT_TRUE(monitor.Init());
  ASSERT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 32u);
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(monitor.Stop());
  EXPECT_EQ(monitor.ThreadCount(), 0u);
}

TEST_F(CentralPolicyMonitorTest, NoKeyStartsNoThread) {
  CCentralPolicyMonitor monitor;
  EXPECT_TRUE(monitor.Start());
  EXPECT_EQ(monitor.ThreadCount(), 0u);
  EXPECT_TRUE(monitor.Stop());
}

}  // namespace

namespace {

TEST(ProgramStartTest, MissingProgramFailsAndAStartedOneIsReaped) {
  pid_t pid = -1;
  EXPECT_FALSE(eventbus::start_detached({"/nonexistent/console", "/ufn", "Veyrguard"}, pid));
  ASSERT_TRUE(eventbus::start_detached({"/bin/true", "/ufn", "Veyrguard"}, pid));
  std::vector<pid_t> children = {pid};
  for (int i = 0; i < 500 && !children.empty(); ++i) {
    eventbus::reap_children(children);
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(children.empty());
}

}  // namespace
