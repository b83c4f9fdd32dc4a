// A save that could not write, as the operator and the caller of vg-console
// meet it: the message says what happened and what to do (the tagged line
// stays in the debug log), and a run that ends with changes or a received
// policy not written exits non-zero with a line on stderr, quiet or not.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <iostream>
#include <optional>

#include "platform/testsupport/lock_holder.h"
#include "policy/policy_lock.h"
#include "sitemanager/tests/demo_root_fixture.h"
#include "sitemanager/tests/immutable_file.h"
#include "sitemanager/tests/small_mount.h"
#include "sitemanager/tests/web_console.h"

namespace sites {
namespace {

using testing::DemoRootTest;
using testing::ImmutableFile;
using testing::SmallMount;

class UnsavedFailuresTest : public DemoRootTest {
 protected:
  void TearDown() override {
    ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
    DemoRootTest::TearDown();
  }
  bool logged_escaped(const std::string& text) const { return logged(console::escape_debug_text(text)); }
  std::string lock_refusal() const {
    return policy::PolicyWriteLock::path().string() + ": held by another process; gave up after 300 ms";
  }
  // The start the central-policy monitor makes, over this root.
  void set_up_ufn() {
    testsupport::write_text(sysroot.path() / "console" / "console.ini",
                            "[FolderNames]\r\nRoot=" + install().string() + "\r\ndocpath=docs\r\n");
  }
  int run_ufn() {
    std::string command = "timeout 200 '" + std::string(VG_CONSOLE_PROGRAM) + "' /ufn Veyrguard > '" +
                          (sysroot.path() / "ufn.out").string() + "' 2> '" +
                          (sysroot.path() / "ufn.err").string() + "'";
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The same start left running; its pid, or -1.
  pid_t start_ufn() {
    std::string program = VG_CONSOLE_PROGRAM;
    char ufn[] = "/ufn", product[] = "Veyrguard";
    char* argv[] = {program.data(), ufn, product, nullptr};
    const std::string out = (sysroot.path() / "ufn.out").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
  }
  // A received policy: the global one with `word` more.
  void receive(const std::string& word) {
    const std::filesystem::path received = install() / "VGRD_Policy.ini";
    std::filesystem::copy_file(policies() / "web0.ini", received,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_TRUE(platform::profile_write(received, "Keywords", "900", ("1,2," + word).c_str()));
  }
};

TEST_F(UnsavedFailuresTest, FailedSaveSaysWhatHappenedAndWhatToDo) {
  const std::filesystem::path own = policies() / "web1-0.ini";
  struct Case {
    const char* label;
    bool lock;        // else the site's "/" file cannot be written
    const char* act;  // the step whose save fails
    std::string said;
    std::string tagged;  // the debug log's line
  };
  // The file cannot be written as chattr +i leaves it: permission is denied.
  const std::string unwritable = testing::english(2112) + own.string() + " (" + testing::english(2124) +
                                 ")\r\n" + testing::english(2116);
  const Case cases[] = {
      {"lock held elsewhere, Apply", true, "tool ID_VGRD_ApplyChanges",
       testing::english(2110) + "\r\n" + testing::english(2114), "Apply Changes:err:" + lock_refusal()},
      {"file that cannot be written, Apply", false, "tool ID_VGRD_ApplyChanges", unwritable,
       "Apply Changes:err:" + own.string()},
      {"file that cannot be written, node change", false, "select allwebs",
       unwritable + "\r\n" + testing::english(2117), "ProcessTreeEvent:err:" + own.string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    ASSERT_FALSE(testing::english(2110).empty());
    const std::string word = "SAID" + std::to_string(&c - cases) + "WORD";
    ::setenv("VEYRGUARD_LOCK_WAIT_MS", "300", 1);
    testing::WebConsole console;
    std::string error;
    ASSERT_TRUE(console.start(sysroot.path(), PROG_ID, install(), error, false)) << error;
    ASSERT_EQ(console.steps(show("") + "tab Keywords\ntool ID_VGRD_AddNewItem\ntype " + word + "\ncommit\n"),
              "");
    std::string shown;
    {
      std::optional<testsupport::LockHolder> lock;
      std::optional<ImmutableFile> file;
      if (c.lock) {
        lock.emplace(policy::PolicyWriteLock::path());
        ASSERT_TRUE(lock->held());
      } else {
        file.emplace(own);
        if (!file->held()) GTEST_SKIP() << "chattr +i is not supported where the test root lies";
      }
      auto acted = std::async(std::launch::async, [&] { return console.step(c.act); });
      // The message box stays until it is answered: its text is in the page's state.
      for (int i = 0; i < 1200 && shown.empty(); ++i) {
        nlohmann::json state = console.state();
        if (state.is_object() && !state["dialogs"].empty()) shown = state["dialogs"][0].value("text", "");
        if (shown.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      EXPECT_EQ(console.step("answer ok"), "");
      EXPECT_EQ(acted.get(), "");
    }
    EXPECT_EQ(shown, c.said);
    EXPECT_TRUE(logged(c.tagged)) << c.tagged;
    // Ending the console applies the kept changes, now that they can be written.
    EXPECT_EQ(console.quit(), 0) << console.output();
    EXPECT_NE(policy_text("web1-0.ini").find(word), std::string::npos);
  }
}

// The hand-off started by the central-policy monitor, while another process
// holds the writer lock: the received policy is kept for the next run, which
// merges it, and the run that could not says so by its status.
TEST_F(UnsavedFailuresTest, UfnStartWhoseMergeFailedExitsNonZero) {
  ASSERT_EQ(run_console("dump start\n"), 0) << console_output();
  const std::filesystem::path received = install() / "VGRD_Policy.ini";
  receive("RECEIVEDWORD");
  set_up_ufn();
  ::setenv("VEYRGUARD_LOCK_WAIT_MS", "300", 1);
  {
    testsupport::LockHolder lock(policy::PolicyWriteLock::path());
    ASSERT_TRUE(lock.held());
    EXPECT_EQ(run_ufn(), 1);
  }
  const std::string said = testsupport::read_text(sysroot.path() / "ufn.err");
  EXPECT_NE(
      said.find("vg-console: /ufn: not saved: " + testing::english(2110) + " " + testing::english(2120)),
      std::string::npos)
      << said;
  EXPECT_TRUE(std::filesystem::exists(received));
  EXPECT_EQ(policy_text("web0.ini").find("RECEIVEDWORD"), std::string::npos);

  EXPECT_EQ(run_ufn(), 0) << testsupport::read_text(sysroot.path() / "ufn.err");
  EXPECT_FALSE(std::filesystem::exists(received));
  EXPECT_NE(policy_text("web0.ini").find("RECEIVEDWORD"), std::string::npos);
}

// A /ufn run killed (SIGKILL, SIGTERM) while it waits for the writer lock,
// after it took the hand-off file into its working copy: the next run merges
// the working copy, and the running filter refuses the received word.
TEST_F(UnsavedFailuresTest, UfnKilledInItsMergeWindowLosesNothing) {
  ASSERT_EQ(run_console("dump start\n"), 0) << console_output();
  ASSERT_TRUE(start_filter()) << webhost.output();
  set_up_ufn();
  const std::filesystem::path received = install() / "VGRD_Policy.ini";
  const std::filesystem::path copy = install() / "VGRD_Policy.Update";
  ::setenv("VEYRGUARD_LOCK_WAIT_MS", "120000", 1);  // the kill ends the wait
  for (int signal : {SIGKILL, SIGTERM}) {
    SCOPED_TRACE(::strsignal(signal));
    const std::string word = "KILLED" + std::to_string(signal) + "WORD";
    receive(word);
    {
      testsupport::LockHolder lock(policy::PolicyWriteLock::path());
      ASSERT_TRUE(lock.held());
      const pid_t pid = start_ufn();
      ASSERT_GT(pid, 0);
      bool inWindow = false;
      for (int i = 0; i < 3000 && !inWindow; ++i) {
        inWindow = !std::filesystem::exists(received) && std::filesystem::exists(copy);
        if (!inWindow) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ::kill(pid, signal);
      int status = 0;
      ASSERT_EQ(::waitpid(pid, &status, 0), pid);
      ASSERT_TRUE(inWindow) << testsupport::read_text(sysroot.path() / "ufn.out");
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    }
    ASSERT_TRUE(std::filesystem::exists(copy));
    EXPECT_EQ(run_ufn(), 0) << testsupport::read_text(sysroot.path() / "ufn.err");
    EXPECT_TRUE(logged("ProcessNewSettings:merging the working copy an earlier run left:" + copy.string()));
    EXPECT_FALSE(std::filesystem::exists(copy));
    EXPECT_NE(policy_text("web0.ini").find(word), std::string::npos);
    EXPECT_EQ(status_when(port, "/?q=" + policy::lower_case(word), 406), 406) << word;
  }
}

// A quiet script run whose Apply could not write (nor the silent Apply as
// the console closes): status 1 and the reason on stderr; the same run with
// the file writable exits 0.
TEST_F(UnsavedFailuresTest, QuietScriptWhoseApplyFailedExitsNonZero) {
  const std::filesystem::path own = policies() / "web1-0.ini";
  const std::string steps = show("") +
                            "tab Keywords\ntool ID_VGRD_AddNewItem\ntype QUIETWORD\ncommit\n"
                            "tool ID_VGRD_ApplyChanges\n";
  {
    ImmutableFile file(own);
    if (!file.held()) GTEST_SKIP() << "chattr +i is not supported where the test root lies";
    int status = run_console(steps);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status << console_output();
  }
  EXPECT_NE(console_output().find("vg-console: not saved: " + testing::english(2112) + own.string()),
            std::string::npos)
      << console_output();
  EXPECT_EQ(policy_text("web1-0.ini").find("QUIETWORD"), std::string::npos);
  EXPECT_EQ(run_console(steps), 0) << console_output();
  EXPECT_NE(policy_text("web1-0.ini").find("QUIETWORD"), std::string::npos);
}

// Write failures as the operator meets them, one vg-console run each (quiet,
// on its page): the site's "/" policy file immutable, the policy folder on a
// small file system that is full or read-only, the registry on a full one at
// start-up. Each run ends with status 1 and the cause on stderr; the failed
// save wrote nothing.
TEST_F(UnsavedFailuresTest, WriteFailuresSayTheirCauseAndExitNonZero) {
  ASSERT_EQ(run_console("dump start\n"), 0) << console_output();  // the file set and the registry complete
  const std::filesystem::path own = policies() / "web1-0.ini";
  auto unwritable = [&](int cause) {
    return testing::english(2112) + own.string() + " (" + testing::english(cause) + ")";
  };
  enum class Way { immutable, full, readOnly };
  struct Case {
    const char* label;
    Way way;
    bool startUp;  // the registry at start-up, else the policy folder at Apply
    std::string said;
  };
  const Case cases[] = {
      {"policy file immutable", Way::immutable, false, unwritable(2124)},
      {"policy folder full", Way::full, false, unwritable(2122)},
      {"policy folder read-only", Way::readOnly, false, unwritable(2123)},
      {"registry full at start-up", Way::full, true,
       testing::english(2129) + "There is not enough space on the disk."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string word = "CAUSE" + std::to_string(&c - cases) + "WORD";
    std::optional<ImmutableFile> file;
    std::optional<SmallMount> mount;
    // Why the case cannot be arranged on this machine; "" once it is.
    auto arrange = [&]() -> std::string {
      if (c.way == Way::immutable) {
        file.emplace(own);
        return file->held() ? "" : "chattr +i is not supported where the test root lies";
      }
      mount.emplace(c.startUp ? sysroot.path() / "registry" : policies());
      if (!mount->held()) return "a tmpfs cannot be mounted here (mount -t tmpfs needs root)";
      if (c.way == Way::full && !mount->fill()) return "the tmpfs could not be filled";
      if (c.way == Way::readOnly && !mount->read_only()) return "the tmpfs could not be made read-only";
      return "";
    };
    std::string skipped = c.startUp ? arrange() : "";
    testing::WebConsole console;
    if (skipped.empty()) {
      std::string error;
      ASSERT_TRUE(console.start(sysroot.path(), PROG_ID, install(), error)) << error;
      ASSERT_EQ(
          console.steps(show("") + "tab Keywords\ntool ID_VGRD_AddNewItem\ntype " + word + "\ncommit\n"), "");
      if (!c.startUp) skipped = arrange();
    }
    if (!skipped.empty()) {
      std::cout << "[  SKIPPED ] " << c.label << ": " << skipped << std::endl;
      continue;  // the console, if started, ends with its object
    }
    EXPECT_EQ(console.step("tool ID_VGRD_ApplyChanges"), "");
    // Ending the console tries the kept changes once more, and fails the same way.
    EXPECT_EQ(console.quit(), 1) << console.output();
    EXPECT_NE(console.output().find("vg-console: not saved: " + c.said + "\n"), std::string::npos)
        << console.output();
    EXPECT_EQ(policy_text("web1-0.ini").find(word) != std::string::npos, c.startUp);
  }
}

}  // namespace
}  // namespace sites
