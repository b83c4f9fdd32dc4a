// vg-refresh against a stand-in listener: event names by version, the
// answer, and a filter that is not running.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "platform/named_event.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/version.h"

extern char** environ;

namespace {

std::filesystem::path tool_path() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "refresh_tool" / "vg-refresh";
}

// Runs vg-refresh with `args` in `env`, its standard error to `err` when given; its exit code.
int run_tool(std::vector<std::string> args, char** env = environ, const std::filesystem::path& err = {}) {
  std::string tool = tool_path().string();
  std::vector<char*> argv{tool.data()};
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!err.empty()) posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = 0;
  int spawned = posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

int run_tool(const std::filesystem::path& sysroot) { return run_tool({"--sysroot", sysroot.string()}); }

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

// Without --sysroot and VEYRGUARD_SYSROOT there is no root to look in: said as such, not as a
// filter that is not running. An empty value is no root either.
TEST_F(RefreshToolTest, SaysSoWhenNoSystemRootIsGiven) {
  const std::filesystem::path err = sysroot.path() / "stderr.txt";
  std::string empty = "VEYRGUARD_SYSROOT=";
  char* no_root[] = {nullptr};
  char* empty_root[] = {empty.data(), nullptr};
  for (char** env : {no_root, empty_root}) {
    EXPECT_EQ(run_tool({}, env, err), 3);
    EXPECT_EQ(testsupport::read_text(err), "vg-refresh: no system root was given (neither --sysroot DIR nor VEYRGUARD_SYSROOT)\n");
  }
  // A root from the environment alone is enough.
  std::string rooted = "VEYRGUARD_SYSROOT=" + sysroot.path().string();
  char* env_root[] = {rooted.data(), nullptr};
  EXPECT_EQ(run_tool({}, env_root, err), 1);
}

}  // namespace
