// Web sites from the metabase, their outline nodes, node descriptions and
// the text prompt.
#include "policy/web_sites.h"

#include <gtest/gtest.h>

#include "platform/metabase.h"
#include "store_fixture.h"

namespace {

using testsupport::write_text;
using WebSitesTest = policytest::StoreTest;

// Checks how sites read from a metabase become store entries and then outline nodes. GetWebSites
// has to run before LoadWebSites, which turns the sites found into nodes and takes from the option
// file which of them are unsecured. describe flattens a node into "key=value;" pieces in the
// dictionary's own order, so the comparisons hold the order of the keys as well as their values.
std::string describe(const policy::NodeDictionary& node) {
  std::string out;
  for (const auto& [key, value] : node) out += key + "=" + value + ";";
  return out;
}

TEST_F(WebSitesTest, SitesComeInMetabaseOrderWithTheirRootFolders) {
  // Site 5 stands before site 2, so sorting by number would show up here. The IIsFilters row is no
  // site and must not be counted.
  write_metabase({{"5", "Shop", "/srv/Shop"}, {"2", "", "/srv/Other"}}, {{"", "Filters", "IIsFilters", ""}});
  ASSERT_TRUE(policy::webs::GetWebSites(*store));
  ASSERT_EQ(store->webSites.size(), 2u);
  const policy::WebSite& shop = store->webSites.at(0).second;
  EXPECT_EQ(shop.name, "5");
  EXPECT_EQ(shop.description, "Shop");
  EXPECT_EQ(shop.path, "/srv/Shop");  // case kept: the folder must be found as given
  EXPECT_TRUE(shop.secure);
  EXPECT_EQ(store->webSites.at(1).second.description, "");

  // Adding a number that is already known changes nothing: the first description stays.
  policy::webs::AddWebSite(*store, "Again", "5", "/x");
  EXPECT_EQ(store->webSites.find("5")->description, "Shop");
}

TEST_F(WebSitesTest, SiteReadingFailsWithoutSitesOrRoots) {
  write_metabase({}, {});
  EXPECT_FALSE(policy::webs::GetWebSites(*store));
  // The site is listed but its path is left out, so there is no root folder to read.
  write_metabase({{"1", "No root path"}}, {});
  EXPECT_FALSE(policy::webs::GetWebSites(*store));
  std::filesystem::remove(platform::metabase_file());
  EXPECT_FALSE(policy::webs::GetWebSites(*store));
}

TEST_F(WebSitesTest, OutlineGetsTheGlobalNodeThenEachSiteWithAPlaceholder) {
  write_metabase({{"1", "Shop", "/srv/shop"}, {"2", "", "/srv/b"}, {"3", "C", "/srv/c"}}, {});
  ASSERT_TRUE(policy::webs::GetWebSites(*store));
  // The 0 makes site 2 unsecured, while the empty value leaves site 3 secure; that is why site 2
  // gets image 6 and the others image 3.
  write_text(store->optionIni, "[unsecured webs]\r\n2=0\r\n3=\r\n");
  store->allWebsText = "All web sites";
  ASSERT_TRUE(policy::webs::LoadWebSites(*store, "ignored"));
  std::vector<std::string> nodes;
  for (const auto& node : host.nodes()) nodes.push_back(describe(node));
  const std::string computer = "RELATIVE=DetectedComputerName;RELATION=CHILD;";
  EXPECT_EQ(nodes,
            (std::vector<std::string>{
                computer + "KEY=allwebs;TEXT=All web sites;IMAGE=7;SELECTED_IMAGE=7;",
                computer + "KEY=Web1;TAG=/srv/shop;TEXT=Shop (1);IMAGE=3;SELECTED_IMAGE=3;",
                "RELATIVE=Web1;RELATION=CHILD;KEY=Web1_Dummy;TEXT=All web sites;IMAGE=7;SELECTED_IMAGE=7;",
                computer + "KEY=Web2;TAG=/srv/b;TEXT= (2);IMAGE=6;SELECTED_IMAGE=6;",
                "RELATIVE=Web2;RELATION=CHILD;KEY=Web2_Dummy;TEXT=All web sites;IMAGE=7;SELECTED_IMAGE=7;",
                computer + "KEY=Web3;TAG=/srv/c;TEXT=C (3);IMAGE=3;SELECTED_IMAGE=3;",
                "RELATIVE=Web3;RELATION=CHILD;KEY=Web3_Dummy;TEXT=All web sites;IMAGE=7;SELECTED_IMAGE=7;",
            }));
  EXPECT_FALSE(store->webSites.find("2")->secure);
  EXPECT_TRUE(store->webSites.find("3")->secure);
  // One pump for each of the three sites; the global node adds none.
  EXPECT_EQ(host.pumps, 3);
}

TEST_F(WebSitesTest, NodeDictionaryHoldsOnlyGivenTexts) {
  struct Case {
    std::vector<std::string> texts;
    int16_t image;
    int16_t selected;
    const char* node;
  };
  // An empty text leaves its key out altogether, while both images are written whatever their
  // value, 0 and -1 included.
  const Case cases[] = {
      {{"", "", "", "", ""}, 0, 0, "IMAGE=0;SELECTED_IMAGE=0;"},
      {{"", "", "K", "", "T"}, -1, 2, "KEY=K;TEXT=T;IMAGE=-1;SELECTED_IMAGE=2;"},
      {{"R", "CHILD", "K", "G", "T"},
       3,
       3,
       "RELATIVE=R;RELATION=CHILD;KEY=K;TAG=G;TEXT=T;IMAGE=3;SELECTED_IMAGE=3;"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(describe(policy::config::GetNodeDictionary(c.texts[0], c.texts[1], c.texts[2], c.texts[3],
                                                         c.texts[4], c.image, c.selected)),
              c.node);
  }
}

TEST_F(WebSitesTest, PromptGivesTheTextUntrimmedOrNothing) {
  std::optional<std::string> answer = "  /srv/x ";
  std::vector<std::string> prompts;
  // The lambda captures `answer` by reference, so the reset below makes the second prompt return
  // nothing without a new callback.
  store->promptText = [&](const std::string& caption, const std::string& start) {
    prompts.push_back(caption + "|" + start);
    return answer;
  };
  EXPECT_EQ(policy::config::GNF(*store, "/start", "Folder"), "  /srv/x ");
  answer.reset();
  EXPECT_EQ(policy::config::GNF(*store, "/start", "Folder"), "");
  EXPECT_EQ(prompts, (std::vector<std::string>{"Folder|/start", "Folder|/start"}));
}

}  // namespace
