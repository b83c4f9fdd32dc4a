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
  // A std::function, because the lambda calls itself by name. It visits a parent before its
  // children and fills both vectors in step, so images[2] belongs to keys[2].
  std::function<void(const std::string&)> walk = [&](const std::string& key) {
    const console::OutlineNode* node = host->tree().find(key);
    keys.push_back(key);
    images.push_back(node->image);
    for (const auto& child : node->children) walk(child);
  };
  for (const auto& root : host->tree().roots()) walk(root);
  // Folders a and b of the site are not among the keys: right after the load the tree does not
  // list them.
  EXPECT_EQ(keys, (std::vector<std::string>{"DetectedComputerName", "allwebs", "Web1", "Web1_Dummy"}));
  EXPECT_EQ(images[0], 1);
  EXPECT_EQ(images[1], 7);
  EXPECT_EQ(images[2], 3);
  EXPECT_EQ(host->tree().selected(), "allwebs");
  ASSERT_GE(label->captions.size(), 4u);
  std::vector<std::string> wanted;
  for (int n : {2009, 2010, 2011, 2012}) wanted.push_back(common::GetResourceString(ctrl->globals(), n));
  // Other captions may come between the wanted ones and are dropped here. The comparison still
  // fails if a wanted text is missing, repeated or out of order.
  std::vector<std::string> seen;
  for (const auto& caption : label->captions)
    if (std::find(wanted.begin(), wanted.end(), caption) != wanted.end()) seen.push_back(caption);
  EXPECT_EQ(seen, wanted);
  std::string path;
  EXPECT_TRUE(platform::read_registry_string(common::INSTALL_ROOT_KEY, "Path", path));
  EXPECT_EQ(path, install().string());
  // web0.ini holds the global policy and web1.ini that of site 1.
  for (const char* file : {"option.ini", "web0.ini", "web1.ini", "AllSections.ini"})
    EXPECT_TRUE(std::filesystem::exists(policies() / file)) << file;
  EXPECT_EQ(ctrl->tabSectionTabs->tabs_count(), static_cast<int>(ctrl->store()->tabOrders.size()));
  EXPECT_EQ(ctrl->globals().gTabCount, ctrl->tabSectionTabs->tabs_count());
  EXPECT_GT(ctrl->globals().gGridRowCount, 0);
  // With the global policy shown, as web ID "0" and URL "GLOBAL" confirm below, no row may carry a
  // mark other than "0".
  for (int n = 1; n <= ctrl->globals().gGridRowCount; ++n) EXPECT_EQ(ctrl->StoredMark(n), "0") << n;
  EXPECT_EQ(ctrl->globals().gCurrentWebID, "0");
  EXPECT_EQ(ctrl->globals().gCurrentURL, "GLOBAL");
  // Must be an ASSERT: back() on an empty vector is undefined.
  ASSERT_FALSE(debug_lines().empty());
  EXPECT_EQ(debug_lines().back(), "loaddata:exit:ok");
}

// Each failure: what is arranged, the log line that tells it, and the result.
struct LoadFailure {
  const char* name;
  // Runs on the finished fixture, before the control is initialised, so it can remove or overwrite
  // what SetUp() put in place.
  std::function<void(testing::SitesTest&)> arrange;
  std::string logLine;
  bool result;
  // Kept apart from result because a failed load need not leave the tree empty: NoSite returns
  // false with nodes already in it.
  bool treeEmpty;
  // GoogleTest finds this through the argument's type and prints the case name; otherwise it would
  // print the bytes of the struct.
  friend void PrintTo(const LoadFailure& c, std::ostream* os) { *os << c.name; }
};

class LoadFailureTest : public testing::SitesTest, public ::testing::WithParamInterface<LoadFailure> {};

TEST_P(LoadFailureTest, EndsOrGoesOnAsItShould) {
  const LoadFailure& c = GetParam();
  c.arrange(*this);
  auto ctrl = std::make_shared<ManageSites>();
  // The three init steps must succeed in every case, which pins the failure to LoadData.
  ASSERT_TRUE(ctrl->init1(Variant(std::static_pointer_cast<dispatch::Object>(host))));
  ASSERT_TRUE(ctrl->init2());
  ASSERT_TRUE(ctrl->init3(Variant(host->form()), Variant(host->image_list())));
  EXPECT_EQ(ctrl->LoadData(Variant(label)), c.result);
  // logged() compares whole lines, so logLine has to be the complete text and not a prefix.
  EXPECT_TRUE(logged(c.logLine)) << c.logLine;
  EXPECT_EQ(host->tree().size() == 0, c.treeEmpty);
}

// The table is built before any SetUp() runs, so its values cannot depend on a fixture or a
// control; english() therefore reads the shipped table directly. The last argument turns each name
// into part of the test name, which is why the names are plain letters.
INSTANTIATE_TEST_SUITE_P(
    Table, LoadFailureTest,
    ::testing::Values(
        LoadFailure{"EmptyComputerName",
                    [](testing::SitesTest&) {
                      // The value stays present but empty, which the load must treat as a failed
                      // detection.
                      platform::write_registry_string(common::COMPUTER_NAME_KEY, "ComputerName", "");
                    },
                    "loaddata:error:detect computer name", false, true},
        LoadFailure{
            "NoTemplate",
            [](testing::SitesTest& test) { std::filesystem::remove(test.install() / "veyrguard.settings"); },
            "loaddata:config file:failed", false, true},
        LoadFailure{"NoSite", [](testing::SitesTest& test) { test.write_metabase({}, false); },
                    testing::english(2000), false, false},
        // The catalog reader reports no failure: a damaged catalog is logged and the load goes on.
        LoadFailure{"DamagedCatalog",
                    [](testing::SitesTest& test) {
                      // Keys 1 and 2 hold the same value "1,x", while the next key, 3, lies above
                      // both.
                      testsupport::write_text(test.policies() / "AllSections.ini",
                                              "[nextkeys]\nKeywords=3\n[All_Keywords]\n1=1,x\n2=1,x\n");
                    },
                    "loaddata:exit:ok", true, false},
        LoadFailure{"NoFilterLibrary",
                    [](testing::SitesTest& test) { std::filesystem::remove(test.install() / "libVeyrguard.so"); },
                    "loaddata:detect Veyrguard Module: not found", true, false}),
    [](const ::testing::TestParamInfo<LoadFailure>& row) { return std::string(row.param.name); });

TEST_F(StartupTest, NoConsoleNoStart) {
  auto ctrl = std::make_shared<ManageSites>();
  // Empties the log before the first call, so the check at the end speaks for the refused calls
  // alone. After a failed init1 the later steps must also return false, without a log line or a
  // caption.
  clear_log();
  EXPECT_FALSE(ctrl->init1(Variant()));
  EXPECT_FALSE(ctrl->init2());
  EXPECT_FALSE(ctrl->LoadData(Variant(label)));
  EXPECT_TRUE(debug_lines().empty());
  EXPECT_TRUE(label->captions.empty());
}

TEST_F(StartupTest, ToolPicturesFollowTheConsolesOwn) {
  auto images = std::make_shared<ui::ImageList>();
  // Twelve pictures stand in the list beforehand, and the control has to append its own after
  // them. Picture numbers count from 1, so its first is 12 + 1 = 13 for TOOL_ARM and its eighth is
  // 20 for TOOL_SHORTCUT.
  images->add_drawn(12);
  auto ctrl = std::make_shared<ManageSites>();
  ASSERT_TRUE(ctrl->init1(Variant(std::static_pointer_cast<dispatch::Object>(host))));
  ASSERT_TRUE(ctrl->init2());
  ASSERT_TRUE(ctrl->init3(Variant(host->form()), Variant(images)));
  EXPECT_EQ(images->count(), 12 + OWN_TOOL_PICTURES);
  struct Bound {
    const char* id;
    int image;
  };
  for (const Bound& b : {Bound{TOOL_ARM, 13}, Bound{TOOL_DISARM, 14}, Bound{TOOL_APPLY, 15},
                         Bound{TOOL_ADD, 16}, Bound{TOOL_DELETE, 17}, Bound{TOOL_SHORTCUT, 20}}) {
    const console::ToolState* tool = host->find_tool(b.id);
    ASSERT_NE(tool, nullptr) << b.id;
    EXPECT_EQ(tool->image, b.image) << b.id;
  }
  const console::ToolState* exported = host->find_tool(TOOL_EXPORT);
  // The export tool may be absent; if it exists, its image must be 0 and not one of the appended
  // pictures.
  EXPECT_TRUE(exported == nullptr || exported->image == 0);
}

// The console's language decides whether the control takes the language font.
struct FontCase {
  const char* name;
  const char* localId;
  // Tells whether the test registers a string table for the language, which separates the two
  // "40C" cases.
  bool languageTable;
  std::string fontName;
  double fontSize;
  friend void PrintTo(const FontCase& c, std::ostream* os) { *os << c.name; }
};

class LanguageFontTest : public testing::SitesTest, public ::testing::WithParamInterface<FontCase> {};

TEST_P(LanguageFontTest, ChildControlsTakeTheLanguageFont) {
  const FontCase& c = GetParam();
  if (c.languageTable) {
    std::filesystem::path table = sysroot.path() / "fr.strings";
    // Entry 102 gives the font name and 103 its size. The table must be registered before init1,
    // since the fonts are checked right after that call.
    testsupport::write_text(table, "102=Tahoma\n103=10\n200=Sites\n");
    ASSERT_TRUE(resources::register_resource_server("VGRD_MS_RS40C.clsResources", table.string()));
  }
  // A console of its own is needed, as the fixture's host is fixed to "409".
  console::HostConfig config = testing::console_config(install());
  config.localId = c.localId;
  auto console = std::make_shared<console::Console>(config);
  auto ctrl = std::make_shared<ManageSites>();
  EXPECT_TRUE(ctrl->init1(Variant(std::static_pointer_cast<dispatch::Object>(console))));
  for (const ui::Font* font :
       {&ctrl->font, &ctrl->tabSectionTabs->font, &ctrl->tabSectionTabs->font_selected_tab, &ctrl->grid->font,
        &ctrl->grid->column_header_font}) {
    EXPECT_EQ(font->Name, c.fontName);
    EXPECT_EQ(font->Size, c.fontSize);
  }
  // The console keeps the language it was given, even when no table exists for it.
  EXPECT_EQ(dispatch::CStr(dispatch::get(console, "LocalID")), c.localId);
}

// "409" must leave the fonts equal to a default ui::Font. "40C" with the table gives Tahoma 10
// from its entries, and without the table MS Sans Serif 8.
INSTANTIATE_TEST_SUITE_P(
    Table, LanguageFontTest,
    ::testing::Values(FontCase{"English", "409", false, ui::Font().Name, ui::Font().Size},
                      FontCase{"French", "40C", true, "Tahoma", 10},
                      FontCase{"FrenchWithoutTable", "40C", false, "MS Sans Serif", 8}),
    [](const ::testing::TestParamInfo<FontCase>& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace sites
