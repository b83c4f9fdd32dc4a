// The hand-off of a received policy and the export tool on the started
// control: the received file is consumed only by a merge that was written,
// edits that could not be written stay pending, and the node shown before
// the merge is the one shown (and edited) after it. A stand-in for the
// filter's side of the refresh handshake counts the refreshes.
#include <atomic>
#include <map>
#include <thread>

#include "common/global_events.h"
#include "common/testing/fake_host.h"
#include "platform/named_event.h"
#include "platform/profile.h"
#include "policy/policy_file_io.h"
#include "policy/record_changes.h"
#include "policy/save_policy.h"
#include "policy/text_rules.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

namespace fs = std::filesystem;

// The filter's side of the refresh handshake: each refresh is counted and
// answered at once.
class RefreshCounter {
 public:
  RefreshCounter() {
    common::testing::FakeHost fake;
    common::Globals g;
    g.gHost = &fake;
    common::SEN(g);
    update_ = CreateEventA(nullptr, FALSE, FALSE, g.gUpdateEventName.c_str());
    refresh_ = CreateEventA(nullptr, FALSE, FALSE, g.gRefreshEventName.c_str());
    thread_ = std::thread([this] {
      while (!stop_) {
        if (WaitForSingleObject(refresh_, 50) != WAIT_OBJECT_0) continue;
        ++count;
        PulseEvent(update_);
      }
    });
  }
  ~RefreshCounter() {
    stop_ = true;
    thread_.join();
    CloseHandle(update_);
    CloseHandle(refresh_);
  }
  std::atomic<int> count{0};

 private:
  HANDLE update_ = nullptr;
  HANDLE refresh_ = nullptr;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class HandOffTest : public testing::SitesTest {
 protected:
  void TearDown() override {
    policy::testing::fail_writes_to({});
    SitesTest::TearDown();
  }
  fs::path received() const { return install() / "VGRD_Policy.ini"; }
  fs::path working_copy() const { return install() / "VGRD_Policy.Update"; }
  // The local global policy with one keyword more, as another installation exports it.
  void place_received(const fs::path& file, const std::string& keyword) {
    fs::copy_file(policies() / "web0.ini", file, fs::copy_options::overwrite_existing);
    ASSERT_TRUE(platform::profile_write(file, "Keywords", "900", ("1,3," + keyword).c_str()));
  }
  bool has_keyword(const std::string& file, const std::string& keyword) {
    for (const std::string& key : platform::profile_keys(policies() / file, "Keywords"))
      if (platform::profile_read(policies() / file, "Keywords", key, "").ends_with("," + keyword))
        return true;
    return false;
  }
  void start_with_update_request() {
    console::HostConfig config = testing::console_config(install());
    config.updateRequest = true;
    host = std::make_shared<console::Console>(config);
    ctrl = started_control();
  }
  // An edit of the shown section's first row, pending as the grid records one.
  void edit_first_row() {
    policy::PolicyStore& store = *ctrl->store();
    ASSERT_FALSE(store.grid.rows.empty());
    policy::Row row = store.grid.rows.front();
    row.values[0] = row.values[0] == "1" ? "0" : "1";
    policy::config::AddAttributes(store, row.key, row);
    editedKey = row.key;
  }
  bool edit_pending() {
    const auto* rows = ctrl->store()->pending.editedRows.find(ctrl->store()->currentSection);
    return rows != nullptr && rows->contains(editedKey);
  }
  size_t count_logged(const std::string& prefix) {
    size_t n = 0;
    for (const auto& line : debug_lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  void select_tab(const std::string& section) {
    int16_t tab = 0;
    for (int i = 1; i <= ctrl->tabSectionTabs->tabs_count(); ++i)
      if (ctrl->tabSectionTabs->tab(i).key == section) tab = static_cast<int16_t>(i);
    ASSERT_GT(tab, 0) << section;
    ctrl->tabSectionTabs->set_selected_tab(tab);
    ctrl->tabSectionTabs_Click();
  }

  std::shared_ptr<ManageSites> ctrl;
  std::string editedKey;
};

TEST_F(HandOffTest, StartWithUpdateRequestMergesAndRefreshesOnce) {
  started_control();  // the policy file set
  place_received(received(), "VGRDHANDOFF");
  RefreshCounter filter;
  start_with_update_request();
  EXPECT_FALSE(fs::exists(received()));
  EXPECT_FALSE(fs::exists(working_copy()));
  EXPECT_TRUE(has_keyword("web0.ini", "VGRDHANDOFF")) << policy_text("web0.ini");
  EXPECT_EQ(filter.count, 1);
  EXPECT_EQ(debug_lines().back(), "loaddata:exit:ok");
}

TEST_F(HandOffTest, StartWithoutReceivedFileOnlyLogs) {
  started_control();
  std::string web0 = policy_text("web0.ini");
  clear_log();
  RefreshCounter filter;
  start_with_update_request();
  EXPECT_EQ(count_logged("ProcessNewSettings:"), 1u);
  EXPECT_TRUE(logged("ProcessNewSettings:file not found:" + received().string()));
  EXPECT_EQ(policy_text("web0.ini"), web0);
  EXPECT_EQ(filter.count, 0);
}

// A failed copy keeps the received file, and a copy left by an earlier run
// is not merged in its place.
TEST_F(HandOffTest, FailedCopyKeepsTheReceivedFile) {
  ctrl = started_control();
  place_received(received(), "VGRDFRESH");
  place_received(working_copy(), "VGRDSTALE");
  policy::testing::fail_writes_to(working_copy());
  ctrl->ProcessNewSettings(false, false);
  EXPECT_TRUE(fs::exists(received()));
  EXPECT_TRUE(logged_prefix("ProcessNewSettings:err:"));
  EXPECT_FALSE(has_keyword("web0.ini", "VGRDFRESH"));
  EXPECT_FALSE(has_keyword("web0.ini", "VGRDSTALE"));
}

// A run ended in its merge window leaves the received policy only in the
// working copy: the next hand-off merges it, and says so in the debug log.
TEST_F(HandOffTest, WorkingCopyLeftByAnEarlierRunIsMerged) {
  ctrl = started_control();
  place_received(working_copy(), "VGRDLEFT");
  ctrl->ProcessNewSettings(false, true);
  EXPECT_TRUE(
      logged("ProcessNewSettings:merging the working copy an earlier run left:" + working_copy().string()));
  EXPECT_FALSE(fs::exists(working_copy()));
  EXPECT_TRUE(has_keyword("web0.ini", "VGRDLEFT"));
}

TEST_F(HandOffTest, FailedMergeWriteGivesTheFileBack) {
  ctrl = started_control();
  place_received(received(), "VGRDAGAIN");
  std::string sent = testsupport::read_text(received());
  policy::testing::fail_writes_to(policies() / "web0.ini");
  ctrl->ProcessNewSettings(false, true);
  EXPECT_EQ(testsupport::read_text(received()), sent);
  EXPECT_FALSE(fs::exists(working_copy()));
  EXPECT_TRUE(logged("ProcessNewSettings:err:" + (policies() / "web0.ini").string()));

  // The next hand-off takes it over.
  policy::testing::fail_writes_to({});
  ctrl->ProcessNewSettings(false, true);
  EXPECT_FALSE(fs::exists(received()));
  EXPECT_TRUE(has_keyword("web0.ini", "VGRDAGAIN"));
}

TEST_F(HandOffTest, FailedSaveConsumesNothingAndKeepsTheEdit) {
  ctrl = started_control();
  edit_first_row();
  place_received(received(), "VGRDLATER");
  policy::testing::fail_writes_to(policies() / "web0.ini");
  ctrl->ProcessNewSettings(true, false);
  EXPECT_TRUE(fs::exists(received()));
  EXPECT_FALSE(fs::exists(working_copy()));
  EXPECT_TRUE(logged("ProcessNewSettings:err:" + (policies() / "web0.ini").string()));
  EXPECT_TRUE(edit_pending());
}

// Start-up hands off with bReload False: the node shown before the merge is
// shown again, and an edit after it is written into that node's file.
TEST_F(HandOffTest, NodeShownBeforeTheMergeIsEditedAfterIt) {
  ctrl = started_control();
  ctrl->ProcessTreeEvent(0, node_of("Web1"));
  select_tab("Keywords");
  place_received(received(), "VGRDSHOWN");
  ctrl->ProcessNewSettings(false, false);
  ASSERT_FALSE(fs::exists(received()));
  policy::PolicyStore& store = *ctrl->store();
  EXPECT_EQ(store.loadWebId, "1");
  EXPECT_EQ(store.loadUrl, "/");
  EXPECT_EQ(store.currentSection, "Keywords");
  EXPECT_EQ(ctrl->globals().gCurrentSection, "Keywords");
  bool shown = false;
  for (int row = 1; row <= ctrl->globals().gGridRowCount; ++row)
    shown = shown || ctrl->StoredRow(row).find("VGRDSHOWN") != std::string::npos;
  EXPECT_TRUE(shown);

  edit_first_row();
  policy::SaveResult saved = policy::config::SaveCurrentSettings(store, *ctrl->settings_template(), "1", "/");
  ASSERT_TRUE(saved.ok) << saved.failedFile;
  EXPECT_TRUE(platform::profile_read(policies() / "web1-0.ini", "Keywords", editedKey, "") != "")
      << policy_text("web1-0.ini");
}

TEST_F(HandOffTest, ExportWritesNothingAndKeepsAnEditItCouldNotSave) {
  ctrl = started_control();
  auto snapshot = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(policies()))
      if (entry.is_regular_file()) files[entry.path().string()] = testsupport::read_text(entry.path());
    return files;
  };
  auto before = snapshot();
  EXPECT_FALSE(ctrl->ExportPolicy());
  EXPECT_EQ(snapshot(), before);
  EXPECT_FALSE(fs::exists(received()));

  edit_first_row();
  policy::testing::fail_writes_to(policies() / "web0.ini");
  EXPECT_FALSE(ctrl->ExportPolicy());
  EXPECT_TRUE(logged_prefix("ExportPolicy:err:" + (policies() / "web0.ini").string()));
  EXPECT_TRUE(edit_pending());
}

}  // namespace
}  // namespace sites
