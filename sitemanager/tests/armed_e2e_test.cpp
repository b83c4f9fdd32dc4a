// Against the real filter in webhost: a keyword added in the grid and applied
// (vg-console in script mode) is blocked without a restart of webhost, and
// arming and disarming register, restart and report as the person sees it.
#include "sitemanager/tests/armed_fixture.h"

namespace sites {
namespace {

// Runs the control in the test process, and vg-console as a separate process, against a live
// webhost and its metabase. Enforcement is judged by HTTP status, 406 for refused and 200 for
// served, and a restart by comparing webhost pids. The fixture leaves an empty filter load order
// and no running service, so each test starts or arms what it needs.
class ArmedE2eTest : public testing::ArmedTest {};

TEST_F(ArmedE2eTest, AppliedKeywordsAreBlockedWithoutARestart) {
  ASSERT_TRUE(click_tab("Keywords"));
  // The row number is read while the in-process control still exists; the second script uses it
  // after that control is gone.
  int iframe = row_with("<IFRAME");
  ASSERT_GT(iframe, 0);
  ctrl.reset();
  ASSERT_TRUE(arm_and_start());
  pid_t pid = webhost_pid();
  ASSERT_NE(pid, 0);
  // The word passes before the edit, so the 406 after the script comes from the applied keyword.
  ASSERT_EQ(testing::http_get(port, "/?q=EVILWORD").status, 200);

  ASSERT_EQ(run_script("expand DetectedComputerName\nselect Web1\ntab Keywords\ntool "
                       "ID_VGRD_AddNewItem\ntype EVILWORD\ncommit\n"
                       "tool ID_VGRD_ApplyChanges\n"),
            0)
      << console_output();
  // One request without polling: the new keyword has to be in force by the time the script run
  // ends.
  testing::Response response = testing::http_get(port, "/?q=EVILWORD");
  EXPECT_EQ(response.status, 406);
  EXPECT_NE(response.text.find("Reference ID:"), std::string::npos);
  EXPECT_EQ(testing::http_get(port, "/?q=fine").status, 200);
  EXPECT_EQ(webhost_pid(), pid);
  EXPECT_NE(policy_text("web1-0.ini").find("EVILWORD"), std::string::npos);

  ASSERT_EQ(run_script("tab Keywords\nrow " + std::to_string(iframe) +
                       "\ncol 3\ntype EVILWORD2\ncommit\ntool ID_VGRD_ApplyChanges\n"),
            0)
      << console_output();
  EXPECT_EQ(testing::http_get(port, "/?q=EVILWORD2").status, 406);
  // The typed word replaced the one in this row, so a request with the old word is served again.
  EXPECT_EQ(testing::http_get(port, "/?q=%3Ciframe").status, 200);
  EXPECT_EQ(webhost_pid(), pid);
}

TEST_F(ArmedE2eTest, ArmAndDisarm) {
  // The service runs without the filter at first, which gives a pid to compare with after each
  // answer.
  ASSERT_EQ(common::StartWebServices(g), 0u);
  ASSERT_EQ(filter_entry("FilterLoadOrder"), "");
  pid_t pid = webhost_pid();
  ASSERT_TRUE(click_tab("Keywords"));

  // No: nothing changes.
  presenter.answer(ui::Answer::No);
  ctrl->ArmVeyrguard();
  EXPECT_EQ(filter_entry("FilterLoadOrder"), "");
  EXPECT_EQ(webhost_pid(), pid);

  presenter.answer(ui::Answer::Yes);
  clear_log();
  ctrl->ArmVeyrguard();
  EXPECT_EQ(filter_entry("FilterLoadOrder"), common::FILTER_NAME);
  EXPECT_EQ(filter_entry("FilterPath"), (install() / "libVeyrguard.so").string());
  EXPECT_EQ(filter_entry("FilterState"), "1");
  EXPECT_NE(webhost_pid(), pid);
  EXPECT_EQ(messages(2004), 1);
  EXPECT_FALSE(tool_enabled(TOOL_ARM));
  EXPECT_TRUE(tool_enabled(TOOL_DISARM));
  // Disabled tool names are joined by NUL. Apply is among them because no edit is pending.
  EXPECT_EQ(ctrl->GetDisabledTools(), std::string(TOOL_ARM) + NUL + TOOL_APPLY);
  // The restarted webhost may need time, so this polls up to 300 times with 20 ms pauses.
  EXPECT_EQ(blocked("/?q=%3Cscript"), 406);

  pid = webhost_pid();
  presenter.answer(ui::Answer::Yes);
  clear_log();
  ctrl->DisArmVeyrguard();
  EXPECT_EQ(filter_entry("FilterLoadOrder"), "");
  EXPECT_EQ(filter_entry("FilterPath"), "<none>");
  EXPECT_NE(webhost_pid(), pid);
  // A stopped service reports pid 0, which also differs from the old pid, so a running one is
  // checked separately.
  EXPECT_NE(webhost_pid(), 0);
  EXPECT_EQ(testing::http_get(port, "/?q=%3Cscript").status, 200);
  EXPECT_EQ(messages(2008), 1);
  EXPECT_TRUE(tool_enabled(TOOL_ARM));
  EXPECT_FALSE(tool_enabled(TOOL_DISARM));
  EXPECT_EQ(ctrl->GetDisabledTools().rfind(TOOL_DISARM, 0), 0u);

  // Disarm with nothing registered: only the log line, the Arm tool enabled.
  presenter.answer(ui::Answer::Yes);
  // Boxes shown by the earlier steps are dropped, so the count below covers this call alone.
  presenter.clear();
  clear_log();
  ctrl->DisArmVeyrguard();
  EXPECT_TRUE(logged(testing::english(2108)));
  EXPECT_EQ(presenter.shown().size(), 1u);  // the question alone
  EXPECT_TRUE(tool_enabled(TOOL_ARM));
}

TEST_F(ArmedE2eTest, ArmWhileTheWebServiceIsStopped) {
  presenter.answer(ui::Answer::Yes);
  clear_log();
  ctrl->ArmVeyrguard();
  // With no service to restart, message 2003 appears where a successful arm gives 2004.
  EXPECT_EQ(messages(2003), 1);
  EXPECT_TRUE(tool_enabled(TOOL_ARM));
  EXPECT_FALSE(tool_enabled(TOOL_DISARM));
  EXPECT_EQ(webhost_pid(), 0);
  EXPECT_EQ(filter_entry("FilterLoadOrder"), common::FILTER_NAME);  // the registration stays
}

// Arm saves the shown edits first, also when the answer is No.
TEST_F(ArmedE2eTest, ArmSavesFirst) {
  ASSERT_TRUE(click_tab("Keywords"));
  ctrl->AddNewItem();
  type(ctrl->mKeyColumn, "SAVEDFIRST");
  ctrl->grid->user_enter();
  ASSERT_TRUE(ctrl->mSettingsChanged);
  presenter.answer(ui::Answer::No);
  ctrl->ArmVeyrguard();
  EXPECT_FALSE(ctrl->mSettingsChanged);
  EXPECT_FALSE(tool_enabled(TOOL_APPLY));
  EXPECT_NE(policy_text("web0.ini").find("SAVEDFIRST"), std::string::npos);
}

}  // namespace
}  // namespace sites
