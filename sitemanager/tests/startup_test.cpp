// Start-up: the tree, the status texts, the install-root key, the policy
// file set, the tabs and the global policy shown; the failures that end the
// load; tool pictures and language fonts.
#include "common/resources.h"
#include "platform/resources/resource_servers.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;

class StartupTest : public testing::SitesTest {};

TEST_F(StartupTest, LoadShowsTheSitesAndTheGlobalPolicy) {
  auto ctrl = started_control();
  std::vector<std::string> keys;
  std::vector<int> images;
  for (const auto& row : host->tree().visible_rows()) (void)row;
  std::function<void(const std::string&)> walk = [&](const std::string& key) {
    const console::OutlineNode* node = host->tree().find(key);
    keys.push_back(key);
    images.push_back(node->image);
    for (const auto& child : node->children) walk(child);
  };
  for (const auto& root : host->tree().roots()) walk(root);
  EXPECT_EQ(keys, (std::vector<std::string>{"DetectedComputerName", "allwebs", "Web1", "Web1_Dummy"}));
  EXPECT_EQ(images[0], 1);
  EXPECT_EQ(images[1], 7);
  EXPECT_EQ(images[2], 3);
  EXPECT_EQ(host->tree().selected(), "allwebs");
  ASSERT_GE(label->captions.size(), 4u);
  std::vector<std::string> wanted;
  for (int n : {2009, 2010, 2011, 2012}) wanted.push_back(common::GetResourceString(ctrl->globals(), n));
  std::vector<std::string> seen;
  for (const auto& caption : label->captions)
    if (std::find(wanted.begin(), wanted.end(), caption) != wanted.end()) seen.push_back(caption);
  EXPECT_EQ(seen, wanted);
  std::string path;
  EXPECT_TRUE(platform::read_registry_string(common::INSTALL_ROOT_KEY, "Path", path));
  EXPECT_EQ(path, install().string());
  for (const char* file : {"option.ini", "web0.ini", "web1.ini", "AllSections.ini"})
    EXPECT_TRUE(std::filesystem::exists(policies() / file)) << file;
  EXPECT_EQ(ctrl->tabSectionTabs->tabs_count(), static_cast<int>(ctrl->store()->tabOrders.size()));
  EXPECT_EQ(ctrl->globals().gTabCount, ctrl->tabSectionTabs->tabs_count());
  EXPECT_GT(ctrl->globals().gGridRowCount, 0);
  for (int n = 1; n <= ctrl->globals().gGridRowCount; ++n) EXPECT_EQ(ctrl->StoredMark(n), "0") << n;
  EXPECT_EQ(ctrl->globals().gCurrentWebID, "0");
  EXPECT_EQ(ctrl->globals().gCurrentURL, "GLOBAL");
  ASSERT_FALSE(debug_lines().empty());
  EXPECT_EQ(debug_lines().back(), "loaddata:exit:ok");
}

}  // namespace
}  // namespace sites
