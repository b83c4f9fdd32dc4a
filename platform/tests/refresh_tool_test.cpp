// vg-refresh against a stand-in listener: event names by version, the
// answer, and a filter that is not running.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "platform/named_event.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

extern char** environ;

namespace {

std::filesystem::path tool_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "refresh_tool" / "vg-refresh";
}

int run_tool(const std::filesystem::path& sysroot) {
  std::string tool = tool_path().string();
  std::string root = sysroot.string();
  char option[] = "--sysroot";
  char* argv[] = {tool.data(), option, root.data(), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, tool.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

class RefreshToolTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(tool_path())) GTEST_SKIP() << "vg-refresh not built";
  }
};

TEST_F(RefreshToolTest, AnswersWhenTheListenerPulsesUnderTheVersionsNames) {
  struct Case {
    DWORD major;
    const char* refresh;
    const char* update;
  };
  const Case cases[] = {{5, "Global\\VEYRGUARD_REFRESH", "Global\\VEYRGUARD_UPDATE"},
                        {4, "VEYRGUARD_REFRESH", "VEYRGUARD_UPDATE"}};
  for (const Case& c : cases) {
    ASSERT_TRUE(platform::configure_version(VER_PLATFORM_WIN32_NT, c.major, 0));
    HANDLE refresh = CreateEventA(nullptr, FALSE, FALSE, c.refresh);
    HANDLE update = CreateEventA(nullptr, FALSE, FALSE, c.update);
    ASSERT_NE(refresh, nullptr);
    ASSERT_NE(update, nullptr);
    std::thread listener([&] {
      if (WaitForSingleObject(refresh, 10000) == WAIT_OBJECT_0) PulseEvent(update);
    });
    EXPECT_EQ(run_tool(sysroot.path()), 0) << c.major;
    listener.join();
    CloseHandle(refresh);
    CloseHandle(update);
  }
}

TEST_F(RefreshToolTest, ReportsAFilterThatIsNotRunning) {
  EXPECT_EQ(run_tool(sysroot.path()), 1);
  // Events under the other version's names are not the filter's.
  ASSERT_TRUE(platform::configure_version(VER_PLATFORM_WIN32_NT, 5, 0));
  HANDLE refresh = CreateEventA(nullptr, FALSE, FALSE, "VEYRGUARD_REFRESH");
  HANDLE update = CreateEventA(nullptr, FALSE, FALSE, "VEYRGUARD_UPDATE");
  EXPECT_EQ(run_tool(sysroot.path()), 1);
  CloseHandle(refresh);
  CloseHandle(update);
}

}  // namespace
