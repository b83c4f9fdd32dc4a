// The outline's switches on the started control: securing and unsecuring a
// site from its popup menu, RFC checking with Ctrl, and the file-existence
// check of a folder with the [url] entries the filter inherits by.
#include "common/resources.h"
#include "platform/profile.h"
#include "policy/policy_files.h"
#include "policy/url_entries.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

namespace fs = std::filesystem;
using ui::Answer;

// Drives the started control as the console would, then reads the result back from the policy
// files, the tree and the toolbar. Right clicks go through the tree's coordinates, while the
// file-existence check is called directly with a node key. Replies and answers are queued in the
// presenter before the action that asks for them. The cases read option.ini, web1.ini and the
// per-entry .ini files from disk, so they check what was stored and not just what the control
// holds.
class OutlineSwitchesTest : public testing::SitesTest {
 protected:
  void SetUp() override {
    SitesTest::SetUp();
    for (const char* dir : {"docs/sub"}) fs::create_directories(wwwroot() / dir);
    ctrl = started_control();
    host->tree().expand_all();
    // Starts with Apply off, so finding it enabled later shows that the switch under test turned
    // it on.
    host->tool(TOOL_APPLY).enabled = false;
  }
  std::string text(int number) { return common::GetResourceString(ctrl->globals(), number); }
  // A right click on a shown node, as the console reports it.
  void right_click(const std::string& key, int16_t shift) {
    // In the shift argument 2 is Ctrl and 3 is Ctrl with Shift; 0 is a plain click.
    int x = 0, y = 0;
    ASSERT_TRUE(host->tree().point_of(key, x, y)) << key;
    ctrl->ProcessRightClick(0, 2, shift, static_cast<float>(x), static_cast<float>(y));
  }
  std::string option(const char* section) {
    return platform::profile_read(policies() / "option.ini", section, "1", "<none>");
  }
  bool apply_enabled() { return host->tool(TOOL_APPLY).enabled; }
  std::vector<policy::UrlEntry> entries() {
    policy::PolicyFiles files;
    return policy::url_entries(files, policies() / "web1.ini");
  }
  // Returns a copy, because the list from entries() lives only as long as the loop. The result is
  // empty when no entry has exactly this path.
  std::optional<policy::UrlEntry> entry(const std::string& path) {
    for (const auto& e : entries())
      if (e.path == path) return e;
    return std::nullopt;
  }
  void file_check(const std::string& urlInfo, Answer answer) {
    presenter.answer(answer);
    ctrl->EnableVFEChecking(urlInfo);
  }
  // "/docs/sub" becomes "Web1", DEL, "docs", DEL, "sub". The root's key is plain "Web1"; passing
  // "/" would leave a trailing DEL.
  std::string key_of(const std::string& path) {
    return "Web1" + policy::replace_all(path, "/", std::string(1, DEL));
  }

  std::shared_ptr<ManageSites> ctrl;
};

TEST_F(OutlineSwitchesTest, SecuredSiteIsUnsecuredAndSecuredFromItsMenu) {
  EXPECT_EQ(option("webs"), "1");
  presenter.reply({"menu", text(1801)});
  right_click("Web1", 0);
  EXPECT_EQ(ctrl->mnuSecurePopup->item("mnuSecureSite")->caption, text(1801));
  EXPECT_EQ(option("unsecured webs"), "1");
  EXPECT_EQ(option("webs"), "<none>");
  EXPECT_EQ(host->tree().find("Web1")->image, 6);
  EXPECT_FALSE(ctrl->store()->webSites.find("1")->secure);
  EXPECT_TRUE(apply_enabled());
  EXPECT_TRUE(ctrl->mSettingsChanged);

  // Ctrl with Shift is a plain right click.
  presenter.reply({"menu", text(1800)});
  right_click("Web1", 3);
  EXPECT_EQ(option("webs"), "1");
  EXPECT_EQ(option("unsecured webs"), "<none>");
  EXPECT_EQ(host->tree().find("Web1")->image, 3);
  EXPECT_EQ(presenter.missed(), 0u);
  EXPECT_TRUE(presenter.refused().empty());
}

TEST_F(OutlineSwitchesTest, OnlySitesHaveAMenu) {
  ctrl->ProcessExpandTree(0, node_of("Web1", "Web1_Dummy"));
  host->tree().expand_all();
  // The last key is split into two literals because "d" is a hex digit and would otherwise be read
  // as part of the \x7f escape.
  for (const char* key : {"DetectedComputerName", "allwebs",
                          "Web1\x7f"
                          "docs"}) {
    right_click(key, 0);
    EXPECT_EQ(presenter.missed(), 0u) << key;  // a menu would have found no reply
  }
  EXPECT_EQ(option("webs"), "1");
  EXPECT_FALSE(apply_enabled());
}

TEST_F(OutlineSwitchesTest, CtrlOnASiteSwitchesRfcCheckingOffAndOnAgain) {
  const fs::path site = policies() / "web1.ini";
  struct Case {
    int question;
    const char* stored;
  };
  // The first Yes stores "0"; the second gets the opposite question and removes the key instead of
  // writing another value.
  for (const Case& c : {Case{2260, "0"}, Case{2261, "<none>"}}) {
    presenter.clear();
    presenter.answer(Answer::Yes);
    right_click("Web1", 2);
    ASSERT_EQ(presenter.shown().size(), 1u);
    EXPECT_EQ(presenter.shown()[0].text, text(c.question) + "Main (1)");
    EXPECT_EQ(presenter.shown()[0].buttons, ui::Buttons::YesNo);
    EXPECT_EQ(platform::profile_read(site, "web", "RFCCheck", "<none>"), c.stored);
  }
  EXPECT_TRUE(apply_enabled());
  presenter.answer(Answer::No);
  right_click("Web1", 2);
  EXPECT_EQ(platform::profile_read(site, "web", "RFCCheck", "<none>"), "<none>");
}

// A new entry hangs below its nearest own policy, whichever is made first,
// and an emptied policy goes with its entry.
TEST_F(OutlineSwitchesTest, FileExistenceSwitchKeepsParentsRight) {
  // With /docs/sub made first, its nearest policy is "/" until /docs appears, so the later entry
  // must take over the existing child.
  for (bool docsFirst : {true, false}) {
    SCOPED_TRACE(docsFirst ? "/docs first" : "/docs/sub first");
    for (const char* path : docsFirst ? std::vector{"/docs", "/docs/sub"} : std::vector{"/docs/sub", "/docs"})
      file_check(key_of(path), Answer::Yes);
    auto docs = entry("/docs"), sub = entry("/docs/sub");
    ASSERT_TRUE(docs && sub);
    EXPECT_EQ(sub->parentKey, docs->key);
    EXPECT_EQ(docs->parentKey, entry("/")->key);
    // The path is worked out while the entry still exists, since its name is gone after the
    // removal below.
    fs::path subFile = policies() / (sub->name + ".ini");
    EXPECT_EQ(platform::profile_read(subFile, "IfFileExist", "Check", ""), "0");

    presenter.clear();
    file_check(key_of("/docs/sub"), Answer::Yes);  // inherit again: the file empties
    EXPECT_EQ(presenter.shown().at(0).text, text(2263) + "/docs/sub");
    EXPECT_FALSE(entry("/docs/sub"));
    EXPECT_FALSE(fs::exists(subFile));
    file_check(key_of("/docs"), Answer::Yes);
    EXPECT_FALSE(entry("/docs"));
    // Only "/" is left, so the second round starts from the same entries as the first.
    EXPECT_EQ(entries().size(), 1u);
  }
  EXPECT_TRUE(apply_enabled());
}

TEST_F(OutlineSwitchesTest, RootEntryStaysWhenItsFileEmpties) {
  ASSERT_TRUE(entry("/"));
  const fs::path root = policies() / (entry("/")->name + ".ini");
  // The first Yes writes Check=0 and the second takes it out again, which empties the file; unlike
  // a folder's entry, "/" must outlive its file.
  file_check("Web1", Answer::Yes);
  EXPECT_EQ(platform::profile_read(root, "IfFileExist", "Check", ""), "0");
  presenter.clear();
  file_check("Web1", Answer::Yes);
  EXPECT_EQ(presenter.shown().at(0).text, text(2263) + "/");
  EXPECT_FALSE(fs::exists(root));
  ASSERT_TRUE(entry("/"));
  EXPECT_EQ(entry("/")->parentKey, "0");
}

TEST_F(OutlineSwitchesTest, NoLeavesAFolderWithoutAPolicy) {
  std::string before = policy_text("web1.ini");
  file_check(key_of("/docs"), Answer::No);
  // Text 2262 is asked where the folder has no check of its own; 2263, in the cases above, where
  // it has one to give up.
  EXPECT_EQ(presenter.shown().at(0).text, text(2262) + "/docs");
  EXPECT_EQ(policy_text("web1.ini"), before);
  EXPECT_FALSE(apply_enabled());
  EXPECT_FALSE(ctrl->mSettingsChanged);
}

}  // namespace
}  // namespace sites
