// The control-wide state: paths from the install root, dictionaries that
// create themselves, aliases, and the checked tab accessor.
#include "common/globals.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/testing/fake_host.h"
#include "platform/testsupport/temp_sysroot.h"

namespace common {
namespace {

class GlobalsTest : public testsupport::SysrootTest {
 protected:
  testing::FakeHost host;
  Globals g;
  void SetUp() override { g.gHost = &host; }
};

TEST_F(GlobalsTest, PathsResolveInstallRootNamesIgnoringCase) {
  std::string root = (sysroot.path() / "Veyrguard").string();
  std::filesystem::create_directories(root + "/Policies");
  testsupport::write_text(root + "/Policies/WEB0.INI", "");
  FormPaths(g, root + "/", "docs", "policies");
  EXPECT_EQ(g.gRootPath, root);
  EXPECT_EQ(g.gPolicyPath, root + "/Policies/");
  EXPECT_EQ(g.gOptionIni, root + "/Policies/option.ini");  // not there yet: as given
  EXPECT_EQ(g.gWeb0Ini, root + "/Policies/WEB0.INI");
  EXPECT_EQ(g.gAllSectionsIni, root + "/Policies/AllSections.ini");
  EXPECT_EQ(g.gDocPath, root + "/docs/");
  EXPECT_EQ(g.gFilterDllPath, root + "/libVeyrguard.so");
  EXPECT_EQ(g.gPolicyUpdateIni, root + "/VGRD_Policy.ini");
  EXPECT_EQ(g.gPolicyUpdateFile, root + "/VGRD_Policy.Update");

  // Another policy folder name moves the policy path only.
  FormPaths(g, root, "docs", "rules");
  EXPECT_EQ(g.gPolicyPath, root + "/rules/");
  EXPECT_EQ(g.gWeb0Ini, root + "/Policies/WEB0.INI");
}

TEST_F(GlobalsTest, DictionariesReadBeforeAnyWriteAreEmptyOrUnset) {
  EXPECT_EQ(g.gWebSites->count(), 0u);
  EXPECT_EQ(g.gGridRowKeys->count(), 0u);
  EXPECT_EQ(g.gGridRowMarks->count(), 0u);
  EXPECT_EQ(dispatch::attempt([&] { g.gHelpFiles->count(); }).number, dispatch::err::ObjectNotSet);
  EXPECT_TRUE(g.gFolderItems.is_nothing());
}

TEST_F(GlobalsTest, AliasesAreTheSameVariables) {
  g.gSubfolders.renew().add("a", 1);
  EXPECT_EQ(g.gFolderItems->count(), 1u);
  g.gGridRows->set("1", "row");
  EXPECT_TRUE(g.gGridRowKeys->exists("1"));
  g.gRowOwners->set("1", "0");
  EXPECT_TRUE(g.gGridRowMarks->exists("1"));
  g.gRowCount = 4;
  EXPECT_EQ(g.gGridRowCount, 4);
  g.gCurrentTabIndex = 2;
  EXPECT_EQ(g.gCurrentTab, 2);
  g.gSectionNames.push_back("Methods");
  EXPECT_EQ(g.gTabSections.size(), 1u);
}

TEST_F(GlobalsTest, TabSectionIsCheckedAndSafeWithNoTabs) {
  EXPECT_EQ(g.TabSection(1), "");  // gTabCount 0: the forced index 1 does not exist
  EXPECT_TRUE(host.logged_prefix("TabSection:err:"));
  g.gTabSections = {"Methods", "Keywords"};
  g.gTabCount = 2;
  EXPECT_EQ(g.TabSection(1), "Methods");
  EXPECT_EQ(g.TabSection(2), "Keywords");
  EXPECT_EQ(g.TabSection(3), "");
  EXPECT_EQ(g.TabSection(0), "");
  g.gTabCount = 3;  // a count beyond the names still never reads past them
  EXPECT_EQ(g.TabSection(3), "");
}

}  // namespace
}  // namespace common
