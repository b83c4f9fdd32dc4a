// The outline: expanding a site into its virtual directories and folders,
// and selecting nodes (which node is shown, whether the node left is saved,
// and what a failed save keeps).
#include "policy/policy_file_io.h"
#include "policy/record_changes.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;
const std::string D(1, DEL);

class OutlineTest : public testing::SitesTest {
 protected:
  // The children of a node of the console's tree: key, image, in order.
  std::vector<std::pair<std::string, int>> children(const std::string& key) {
    std::vector<std::pair<std::string, int>> out;
    for (const std::string& child : host->tree().find(key)->children)
      out.emplace_back(child, host->tree().find(child)->image);
    return out;
  }
  int saves() {
    int count = 0;
    for (const auto& line : debug_lines()) count += line == "SaveCurrentSettings:enter:" ? 1 : 0;
    return count;
  }
  void select(ManageSites& ctrl, const std::string& key) {
    host->tree().select(key);
    ctrl.ProcessTreeEvent(0, node_of(key));
  }
};

TEST_F(OutlineTest, ExpandingASiteListsVirtualDirectoriesThenFolders) {
  std::filesystem::create_directories(sysroot.path() / "elsewhere");
  // Names differing only in case are two metabase keys, written as the web server keeps them.
  testsupport::write_text(
      platform::metabase_file(),
      "<?xml version=\"1.0\"?>\n<Metabase><Key Name=\"LM\"><Key Name=\"W3SVC\" KeyType=\"IIsWebService\">"
      "<Key Name=\"1\" KeyType=\"IIsWebServer\" ServerComment=\"Main\" ServerBindings=\"127.0.0.1:" +
          std::to_string(port) + ":\"><Key Name=\"Root\" KeyType=\"IIsWebVirtualDir\" Path=\"" +
          wwwroot().string() + "\"><Key Name=\"vdir\" KeyType=\"IIsWebVirtualDir\" Path=\"" +
          (sysroot.path() / "elsewhere").string() +
          "\"/><Key Name=\"a\" KeyType=\"IIsWebVirtualDir\" Path=\"" + (wwwroot() / "a").string() +
          "\"/><Key Name=\"A\" KeyType=\"IIsWebVirtualDir\" Path=\"" +
          (sysroot.path() / "elsewhere").string() + "\"/></Key></Key></Key></Key></Metabase>\n");
  auto ctrl = started_control();
  ctrl->ProcessExpandTree(0, node_of("Web1", "Web1_Dummy"));
  using Children = std::vector<std::pair<std::string, int>>;
  EXPECT_EQ(
      children("Web1"),
      (Children{
          {"Web1" + D + "vdir", 4}, {"Web1" + D + "A", 4}, {"Web1" + D + "a", 2}, {"Web1" + D + "b", 2}}));
  EXPECT_EQ(children("Web1" + D + "vdir"), (Children{{"Web1" + D + "vdir" + D + "_Dummy", 4}}));
  EXPECT_EQ(children("Web1" + D + "A"), (Children{{"Web1" + D + "A" + D + "_Dummy", 4}}));
  EXPECT_EQ(children("Web1" + D + "a"), (Children{{"Web1" + D + "a_Dummy", 2}}));
  EXPECT_TRUE(children("Web1" + D + "b").empty());
  EXPECT_EQ(host->tree().find("Web1" + D + "a")->tag, (wwwroot() / "a").string());

  size_t nodes = host->tree().size();
  ctrl->ProcessExpandTree(0, node_of("Web1", "Web1" + D + "vdir"));
  EXPECT_EQ(host->tree().size(), nodes);

  ctrl->ProcessExpandTree(0, node_of("Web1" + D + "a", "Web1" + D + "a_Dummy"));
  EXPECT_EQ(children("Web1" + D + "a"), (Children{{"Web1" + D + "a" + D + "a1", 2}}));
  EXPECT_EQ(ctrl->globals().gSubfolders->count(), 0u);
  EXPECT_TRUE(ctrl->store()->metabaseItems.empty());
}

// Key selected -> the node shown after it, and whether the node left was saved.
TEST_F(OutlineTest, SelectionShowsTheNodesPolicy) {
  auto ctrl = started_control();
  struct Case {
    std::string key;
    std::string webId;
    std::string url;
    int saved;
  };
  for (const Case& c :
       {Case{"Web1", "1", "/", 1}, Case{"Web1", "1", "/", 0}, Case{"allwebs", "0", "GLOBAL", 1},
        Case{"allwebs", "0", "GLOBAL", 1}, Case{"Web3" + D + "scripts" + D + "old", "3", "/scripts/old", 1},
        Case{"DetectedComputerName", "3", "/scripts/old", 0}, Case{"", "3", "/scripts/old", 0}}) {
    SCOPED_TRACE(c.key);
    int before = saves();
    ctrl->ProcessTreeEvent(0, node_of(c.key));
    EXPECT_EQ(ctrl->globals().gCurrentWebID, c.webId);
    EXPECT_EQ(ctrl->globals().gCurrentURL, c.url);
    EXPECT_EQ(saves() - before, c.saved);
  }
}

// Loading another node would drop the edits whose save failed: the shown node stays.
TEST_F(OutlineTest, AFailedSaveKeepsTheShownNodeAndItsEdits) {
  auto ctrl = started_control();
  select(*ctrl, "Web1");
  ASSERT_EQ(ctrl->globals().gCurrentWebID, "1");
  policy::PolicyStore& store = *ctrl->store();
  ASSERT_FALSE(store.grid.rows.empty());
  policy::Row edited = store.grid.rows.front();
  edited.values.back() += "x";
  policy::config::AddAttributes(store, edited.key, edited);
  std::filesystem::path file = store.nodeChain.back().relationship.myIniFileName;
  policy::testing::fail_writes_to(file);
  select(*ctrl, "allwebs");
  policy::testing::fail_writes_to({});
  EXPECT_TRUE(logged_prefix("ProcessTreeEvent:err:" + file.string()));
  EXPECT_EQ(ctrl->globals().gCurrentWebID, "1");
  EXPECT_EQ(ctrl->globals().gCurrentURL, "/");
  EXPECT_EQ(host->tree().selected(), "Web1");
  EXPECT_FALSE(store.pending.editedRows.empty());
  // The next move saves them.
  select(*ctrl, "allwebs");
  EXPECT_EQ(ctrl->globals().gCurrentWebID, "0");
}

}  // namespace
}  // namespace sites
