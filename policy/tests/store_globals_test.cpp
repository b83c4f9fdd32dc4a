// A store bound to the control-wide state reads its texts from the language
// server and publishes its sites as CWebSite objects.
#include "policy/store_globals.h"

#include <gtest/gtest.h>

#include "common/web_classes.h"
#include "store_fixture.h"

namespace {

using StoreGlobalsTest = policytest::StoreTest;

TEST_F(StoreGlobalsTest, SitesArePublishedInOrder) {
  common::Globals g;
  g.gHost = &host;
  g.gRootPath = install().string();
  g.gComputerName = "TESTBOX";
  g.gLocalID = "40C";
  auto bound = policy::make_store(g);
  EXPECT_EQ(bound->metabasePath, "IIS://TESTBOX/W3Svc");
  EXPECT_EQ(bound->localId, "40C");
  EXPECT_EQ(bound->resourceString(2013), "");  // no language server created
  bound->webSites.insert("2", policy::WebSite{"2", "B", "/b", false});
  bound->webSites.insert("1", policy::WebSite{"1", "A", "/a", true});
  policy::publish_web_sites(*bound, g);
  std::vector<std::string> names;
  for (const dispatch::Variant& key : g.gWebSites->keys()) names.push_back(dispatch::CStr(key));
  EXPECT_EQ(names, (std::vector<std::string>{"2", "1"}));
  auto site = std::dynamic_pointer_cast<common::CWebSite>(g.gWebSites->item("1").object());
  ASSERT_NE(site, nullptr);
  EXPECT_EQ(site->Path, "/a");
  EXPECT_TRUE(site->Secure);
}

}  // namespace
