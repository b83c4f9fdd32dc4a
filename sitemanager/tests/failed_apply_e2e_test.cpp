// An Apply that could not write, then an Apply that can, in one vg-console
// run on the demo root (two sites; the site's "/" and its /scripts/ folder
// each with a URL policy below them) with the filter in webhost: at the
// global policy, the site's "/" and a folder, after the writer lock held by
// another process, a policy file that cannot be written, or a node change
// whose save failed, the second Apply writes the keyword and the filter
// refuses it at the node and below. The run then ends with status 0: nothing
// is left unsaved.
#include <functional>
#include <optional>

#include "platform/testsupport/lock_holder.h"
#include "policy/policy_lock.h"
#include "sitemanager/tests/demo_root_fixture.h"
#include "sitemanager/tests/immutable_file.h"
#include "sitemanager/tests/web_console.h"

namespace sites {
namespace {

using testing::DemoRootTest;
using testing::ImmutableFile;

struct Node {
  const char* label;
  std::string steps;               // show the node
  std::string elsewhere;           // select another node
  const char* ownFile;             // where its keyword goes
  std::vector<std::string> pages;  // pages its policy governs, one below a child URL policy
};

enum class Cause { lock, unwritable, nodeChange };

class FailedApplyE2eTest : public DemoRootTest {
 protected:
  void SetUp() override {
    DemoRootTest::SetUp();
    if (HasFatalFailure()) return;
    // A URL policy below /scripts/, so every node below has a child to walk.
    testsupport::write_text(wwwroot() / "scripts" / "deep" / "page.htm", "deep");
    testsupport::write_text(policies() / "web1-2.ini", "[Variables]\r\nDEEP=1\r\n");
    ASSERT_TRUE(platform::profile_write(policies() / "web1.ini", "url", "3", "web1-2,2,/scripts/deep/"));
    ASSERT_EQ(run_console("dump start\n"), 0) << console_output();  // completes the file set
    ASSERT_TRUE(start_filter()) << webhost.output();
  }
  void TearDown() override {
    ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
    DemoRootTest::TearDown();
  }

  std::vector<Node> nodes() const {
    const std::string scripts = "Web1" + std::string(1, KEY_SEPARATOR) + "scripts";
    return {{"global policy",
             "expand DetectedComputerName\nselect allwebs\n",
             "select Web1",
             "web0.ini",
             {"/hello.txt", "/scripts/deep/page.htm"}},
            {"site /", show(""), "select allwebs", "web1-0.ini", {"/hello.txt", "/scripts/deep/page.htm"}},
            {"folder /scripts/",
             show("scripts"),
             "select Web1",
             "web1-1.ini",
             {"/scripts/search.htm", "/scripts/deep/page.htm"}}};
  }

  // Whether the filter refuses the request once it has reloaded (with 406,
  // or with the redirect the demo's /scripts/ policy names).
  bool refused(const std::string& target) const {
    for (int i = 0; i < 250; ++i) {
      int status = request(port, "GET", target).status;
      if (status == 406 || status == 302) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // The policy files (not the catalogue, which takes the word as it is added) that hold `word`.
  std::vector<std::string> files_holding(const std::string& word) const {
    std::vector<std::string> holding;
    for (const auto& [name, text] : policy_files())
      if (name.starts_with("web") && text.find(word) != std::string::npos) holding.push_back(name);
    return holding;
  }

  // One console run per node: the word added, the first Apply (or node
  // change) failing by `cause`, the cause undone, Apply again.
  void fail_then_apply(Cause cause) {
    if (cause != Cause::lock) {
      ImmutableFile probe(policies() / "option.ini");
      if (!probe.held()) GTEST_SKIP() << "chattr +i is not supported where the test root lies";
    }
    int round = 0;
    for (const Node& node : nodes()) {
      SCOPED_TRACE(node.label);
      const std::string word =
          "RETRY" + std::to_string(static_cast<int>(cause)) + std::to_string(++round) + "WORD";
      testing::WebConsole console;
      std::string error;
      if (cause == Cause::lock) ::setenv("VEYRGUARD_LOCK_WAIT_MS", "300", 1);
      ASSERT_TRUE(console.start(sysroot.path(), PROG_ID, install(), error)) << error;
      ASSERT_EQ(
          console.steps(node.steps + "tab Keywords\ntool ID_VGRD_AddNewItem\ntype " + word + "\ncommit\n"),
          "");
      {
        std::optional<testsupport::LockHolder> lock;
        std::optional<ImmutableFile> unwritable;
        if (cause == Cause::lock) {
          lock.emplace(policy::PolicyWriteLock::path());
          ASSERT_TRUE(lock->held());
        } else {
          unwritable.emplace(policies() / node.ownFile);
          ASSERT_TRUE(unwritable->held());
        }
        ASSERT_EQ(console.step(cause == Cause::nodeChange ? node.elsewhere : "tool ID_VGRD_ApplyChanges"),
                  "");
        EXPECT_TRUE(files_holding(word).empty()) << files_holding(word).front();
        EXPECT_TRUE(tool_enabled(console.state(), "ID_VGRD_ApplyChanges"));
      }
      ASSERT_EQ(console.step("tool ID_VGRD_ApplyChanges"), "");
      EXPECT_EQ(files_holding(word), std::vector<std::string>{node.ownFile});
      for (const std::string& page : node.pages)
        EXPECT_TRUE(refused(page + "?q=" + policy::lower_case(word))) << page;
      EXPECT_EQ(console.quit(), 0) << console.output();
    }
  }
};

TEST_F(FailedApplyE2eTest, LockHeldByAnotherProcess) { fail_then_apply(Cause::lock); }
TEST_F(FailedApplyE2eTest, PolicyFileThatCannotBeWritten) { fail_then_apply(Cause::unwritable); }
TEST_F(FailedApplyE2eTest, NodeChangeWhoseSaveFailed) { fail_then_apply(Cause::nodeChange); }

}  // namespace
}  // namespace sites
