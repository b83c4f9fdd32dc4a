// Applying against a stand-in filter's events: no filter, a filter that
// answers, one that never does, a save that fails, an error while the
// events are open, and probes that leave no handle behind.
#include <dirent.h>

#include <atomic>
#include <thread>

#include "common/global_events.h"
#include "platform/named_event.h"
#include "policy/policy_file_io.h"
#include "sitemanager/tests/editing_fixture.h"

namespace sites {
namespace {

// The filter's side of the handshake on a thread: holds both events (or only
// the update event) and, when asked to, pulses the update event after each
// refresh signal.
class Listener {
 public:
  Listener(const common::Globals& g, bool answers, bool withRefresh = true) : answers_(answers) {
    update_ = CreateEventA(nullptr, FALSE, FALSE, g.gUpdateEventName.c_str());
    if (withRefresh) refresh_ = CreateEventA(nullptr, FALSE, FALSE, g.gRefreshEventName.c_str());
    if (refresh_) thread_ = std::thread([this] { run(); });
  }
  ~Listener() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (refresh_) CloseHandle(refresh_);
    CloseHandle(update_);
  }
  int refreshes() const { return refreshes_; }

 private:
  void run() {
    while (!stop_) {
      if (WaitForSingleObject(refresh_, 20) != WAIT_OBJECT_0) continue;
      ++refreshes_;
      if (!answers_) continue;
      // The waiter is in place before the signal is given.
      while (platform::event_waiter_count(update_) == 0 && !stop_) std::this_thread::yield();
      PulseEvent(update_);
    }
  }
  bool answers_;
  HANDLE update_ = nullptr;
  HANDLE refresh_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<int> refreshes_{0};
  std::thread thread_;
};

int open_descriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
  }
  return count;
}

class ApplyTest : public testing::EditingTest {
 public:
  // An edit pending on the global Keywords.
  void edit_a_keyword(const std::string& value) {
    ASSERT_TRUE(click_tab("Keywords"));
    ctrl->AddNewItem();
    type(ctrl->mKeyColumn, value);
    ctrl->grid->user_enter();
    ASSERT_TRUE(ctrl->mSettingsChanged);
  }
  bool handles_closed() {
    return ctrl->globals().gUpdateEvent == nullptr && ctrl->globals().gRefreshEvent == nullptr;
  }
};

TEST_F(ApplyTest, WithoutAFilterTheEditsAreSavedAndApplyEnds) {
  edit_a_keyword("NOFILTER");
  clear_log();
  ctrl->ApplyChangesAndRefreshFilter(false);
  EXPECT_TRUE(logged("Apply Changes:CUE:failed"));
  EXPECT_EQ(messages(2007), 0);
  EXPECT_TRUE(presenter.shown().empty());
  EXPECT_FALSE(ctrl->mSettingsChanged);
  EXPECT_FALSE(tool_enabled(TOOL_APPLY));
  EXPECT_TRUE(handles_closed());
  EXPECT_NE(policy_text("web0.ini").find("NOFILTER"), std::string::npos);
  clear_log();
  ctrl->ApplyChangesAndRefreshFilter(true);
  EXPECT_EQ(messages(2007), 1);
}

TEST_F(ApplyTest, AFilterThatAnswers) {
  Listener filter(ctrl->globals(), true);
  edit_a_keyword("ANSWERED");
  clear_log();
  ctrl->ApplyChangesAndRefreshFilter(true);
  EXPECT_EQ(filter.refreshes(), 1);
  EXPECT_FALSE(logged_prefix("Apply Changes:"));
  EXPECT_EQ(messages(2007), 0);
  EXPECT_TRUE(handles_closed());
  EXPECT_FALSE(ctrl->mSettingsChanged);
}

TEST_F(ApplyTest, AFilterThatNeverAnswers) {
  Listener filter(ctrl->globals(), false);
  edit_a_keyword("SILENT");
  clear_log();
  ctrl->ApplyChangesAndRefreshFilter(true);  // waits out the whole limit
  EXPECT_TRUE(logged("Apply Changes:TRE:failed"));
  EXPECT_EQ(messages(2007), 1);
  EXPECT_TRUE(handles_closed());
  EXPECT_FALSE(ctrl->mSettingsChanged);
}

// A policy file that cannot be written keeps the edit pending and signals nothing.
TEST_F(ApplyTest, AFailedSaveIsReportedAndKeepsTheEdit) {
  select("Web1");
  Listener filter(ctrl->globals(), true);
  edit_a_keyword("KEPTWORD");
  std::filesystem::path file = ctrl->store()->nodeChain.back().relationship.myIniFileName;
  policy::testing::fail_writes_to(file);
  clear_log();
  ctrl->ApplyChangesAndRefreshFilter(false);
  policy::testing::fail_writes_to({});
  EXPECT_TRUE(logged("Apply Changes:err:" + file.string()));
  EXPECT_TRUE(ctrl->mSettingsChanged);
  EXPECT_TRUE(tool_enabled(TOOL_APPLY));
  EXPECT_FALSE(ctrl->store()->pending.additions.empty());
  EXPECT_EQ(filter.refreshes(), 0);
  EXPECT_EQ(policy_text(file.filename().string()).find("KEPTWORD"), std::string::npos);
  // The next apply writes it.
  ctrl->ApplyChangesAndRefreshFilter(false);
  EXPECT_NE(policy_text(file.filename().string()).find("KEPTWORD"), std::string::npos);
  EXPECT_EQ(filter.refreshes(), 1);
}

// Only the update event exists: the message box that follows raises (no
// scripted answer), and the handle opened before it is closed all the same.
TEST_F(ApplyTest, AnErrorInsideApplyClosesTheHandles) {
  host = std::make_shared<console::Console>([&] {
    console::HostConfig config = testing::console_config(install());
    config.quiet = false;
    return config;
  }());
  ctrl = started_control();
  Listener filter(ctrl->globals(), true, false);
  presenter.expect_ok_answers(true);
  EXPECT_ANY_THROW(ctrl->ApplyChangesAndRefreshFilter(true));
  EXPECT_TRUE(handles_closed());
}

// Arm goes on to its question after a failed save; the edit stays pending.
TEST_F(ApplyTest, ArmAfterAFailedSave) {
  edit_a_keyword("ARMKEPT");
  std::filesystem::path file = ctrl->store()->nodeChain.back().relationship.myIniFileName;
  policy::testing::fail_writes_to(file);
  presenter.answer(ui::Answer::No);
  clear_log();
  ctrl->ArmVeyrguard();
  policy::testing::fail_writes_to({});
  EXPECT_TRUE(logged_prefix("Arm Veyrguard:err:" + file.string()));
  EXPECT_EQ(presenter.pending_answers(), 0u);  // question 2002 was asked
  EXPECT_TRUE(ctrl->mSettingsChanged);
  EXPECT_TRUE(tool_enabled(TOOL_APPLY));
  EXPECT_FALSE(ctrl->store()->pending.additions.empty());
}

// Unsaved edits are applied silently when the console closes the control.
TEST_F(ApplyTest, CleanupAppliesUnsavedEdits) {
  edit_a_keyword("ATCLEANUP");
  ctrl->Cleanup();
  EXPECT_NE(policy_text("web0.ini").find("ATCLEANUP"), std::string::npos);
  EXPECT_TRUE(presenter.shown().empty());
  EXPECT_FALSE(ctrl->mSettingsChanged);
  EXPECT_TRUE(handles_closed());
}

TEST_F(ApplyTest, ProbesLeaveNoHandleOpen) {
  clear_log();
  int16_t retry = 3, pause = 500;
  EXPECT_FALSE(ctrl->IsFilterArmed(retry, pause));
  EXPECT_TRUE(logged("IFA:DF:Not detected:"));
  EXPECT_FALSE(logged_prefix("OUE:enter"));
  Listener filter(ctrl->globals(), true);
  int before = open_descriptors();
  for (int i = 0; i < 50; ++i) {
    int16_t r = 0, p = 0;
    ctrl->IsFilterArmed(r, p);
    ctrl->ApplyChangesAndRefreshFilter(false);
  }
  EXPECT_EQ(open_descriptors(), before);
  EXPECT_TRUE(handles_closed());
}

}  // namespace
}  // namespace sites
