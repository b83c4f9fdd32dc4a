// The scanner hosted by a console object through dispatch: start-up, outline, tools,
// charts from vg-statgen's files over virtual time, layout, the switch and the options file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "platform/console/debug_log.h"
#include "platform/dispatch/client.h"
#include "platform/dispatch/create_object.h"
#include "platform/profile.h"
#include "platform/ui/timer.h"
#include "scanner/tests/scanner_fixture.h"

namespace {

using dispatch::Variant;
using scannertest::ScannerTest;

std::string nul_list(std::initializer_list<const char*> ids) {
  std::string s;
  for (const char* id : ids) s += std::string(id) + '\0';
  return s;
}

TEST_F(ScannerTest, StartUpBuildsTheOutlineAndTheTools) {
  start();
  EXPECT_EQ(dispatch::CStr(dispatch::call(control, "GetTitle")), "Site Statistics");
  EXPECT_TRUE(logged("Version 2.0.1"));
  EXPECT_TRUE(logged("Initializion complete."));
  EXPECT_TRUE(logged("website:Shop"));
  // The root node holds exactly KEY, TAG, TEXT and the two pictures.
  auto& tree = host->tree();
  const console::OutlineNode* root = tree.find("PC1");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->tag, "COMPUTER");
  EXPECT_EQ(root->image, 1);
  ASSERT_EQ(root->children.size(), 2u);
  EXPECT_EQ(tree.find("3")->text, "Shop");
  EXPECT_EQ(tree.find("3")->image, 2);
  auto dict = std::dynamic_pointer_cast<dispatch::Dictionary>(dispatch::object_of(
      dispatch::call(control, "GetNodeDictionary", {"", "", "PC1", "COMPUTER", "PC1", 1, 1})));
  ASSERT_NE(dict, nullptr);
  std::vector<std::string> keys;
  for (const auto& e : dict->entries()) keys.push_back(dispatch::CStr(e.key));
  EXPECT_EQ(keys, (std::vector<std::string>{"KEY", "TAG", "TEXT", "IMAGE", "SELECTED_IMAGE"}));
  // Tools: the shortcut on the control's own picture, toggles and frames on the host's.
  const console::ToolState* shortcut = host->find_tool("ID_STAT_Shortcut");
  ASSERT_NE(shortcut, nullptr);
  EXPECT_EQ(shortcut->image, console::Console::kHostImages + 1);
  EXPECT_EQ(host->find_tool("ID_STAT_VRF")->image2, 29);
  EXPECT_EQ(host->find_tool("ID_STAT_DAY")->image2, 31);
  EXPECT_EQ(dispatch::CStr(dispatch::call(control, "GetCheckedTools")),
            nul_list({"ID_STAT_TOT", "ID_STAT_VFE", "ID_STAT_VLD", "ID_STAT_VHB", "ID_STAT_VHM",
                      "ID_STAT_VKW", "ID_STAT_VBS", "ID_STAT_VRF", "ID_STAT_MIN"}));
  // A lower-case id changes nothing; each toggle inverts.
  EXPECT_FALSE(dispatch::CBool(dispatch::call(control, "ProcessToolCommand", {"id_stat_tot"})));
  for (const char* id : scanner::TOGGLE_IDS) dispatch::call(control, "ProcessToolCommand", {id});
  EXPECT_EQ(dispatch::CStr(dispatch::call(control, "GetCheckedTools")), nul_list({"ID_STAT_MIN"}));
  EXPECT_EQ(dispatch::object_of(dispatch::call(control, "GetOutlineImageList", {7})), control->ImageList1);
  // A node without a dictionary clears the site and is logged, never raised.
  dispatch::call(control, "ProcessTreeEvent", {0, 5});
  EXPECT_TRUE(logged("ProcessTreeEvent:err:Type mismatch"));
  EXPECT_EQ(control->Timer1->interval(), 10000);
  EXPECT_EQ(control->ChartFX1[0]->fore_color, 0);  // set up: a dark plot
  EXPECT_EQ(control->ChartFX1[0]->members.at(42), "91");
}

TEST_F(ScannerTest, LanguageTablesFallBackTo409OrFailInit1) {
  struct Case {
    bool table409;
    bool result;
  } cases[] = {{true, true}, {false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.table409);
    if (!c.table409) {
      ASSERT_TRUE(dispatch::register_class("VGRD_STATS_RS409.clsResources", "/nonexistent/lib.so", "None"));
    }
    console::HostConfig config;
    config.localId = "40C";  // no French table: the English one serves
    host = std::make_shared<console::Console>(config);
    control = std::make_shared<scanner::ActivityScanner>(library_dir().string());
    std::error_code ec;
    std::filesystem::remove(console::debug_log_path(), ec);
    EXPECT_EQ(dispatch::CBool(dispatch::call(control, "init1", {Variant(host)})), c.result);
    EXPECT_EQ(logged("Error loading localized resources."), !c.result);
    EXPECT_EQ(presenter.shown().size(), c.result ? 0u : 1u);
    if (c.result) {
      EXPECT_EQ(dispatch::CStr(dispatch::call(control, "GetTitle")), "Site Statistics");
    } else {
      EXPECT_EQ(presenter.shown().at(0).text, "Cannot locate language resource file.");
    }
  }
}

TEST_F(ScannerTest, MetabaseWithoutSitesSkipsTheChartSetUp) {
  struct Case {
    bool withService;
    int errorLines;  // the bind error, then one per enumeration pass
  } cases[] = {{true, 0}, {false, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withService);
    write_metabase({}, c.withService);
    start();
    EXPECT_EQ(host->tree().find("PC1")->children.size(), 0u);
    EXPECT_TRUE(control->ChartFX1[0]->members.empty());
    int errors = 0;
    for (const auto& l : log_lines())
      if (!l.empty() && (std::isdigit(static_cast<unsigned char>(l[0])) || l[0] == '-')) ++errors;
    EXPECT_EQ(errors, c.errorLines);
  }
}

TEST_F(ScannerTest, ChartsFollowTheFilesOverVirtualTime) {
  set_switch("1", "ENABLED");
  set_switch("3", "ENABLED");
  start();
  click("1");
  for (int n = 0; n < scanner::kSeries; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(control->ChartFX1[n]->points(), file_points("1", std::to_string(n) + "-MINUTE"));
    EXPECT_TRUE(control->ChartFX1[n]->Visible);
  }
  EXPECT_EQ(control->ChartFX1[0]->points().front(), 10);  // key 91: slot 910 of the ramp
  EXPECT_EQ(control->ChartFX1[0]->points().back(), 0);    // key 1: slot 1000
  // An unchanged id adds nothing; a new slot in series 0 and 3 moves exactly those.
  auto before = control->ChartFX1[1]->points();
  ui::ui_clock().advance(10000);
  EXPECT_EQ(control->ChartFX1[0]->points(), file_points("1", "0-MINUTE"));
  ASSERT_EQ(statgen({"--site", "1", "--advance", "1", "--series", "0,3"}), 0);
  ui::ui_clock().advance(10000);
  EXPECT_EQ(control->ChartFX1[0]->points(), file_points("1", "0-MINUTE"));
  EXPECT_EQ(control->ChartFX1[0]->points().back(), 1);
  EXPECT_EQ(control->ChartFX1[3]->points(), file_points("1", "3-MINUTE"));
  EXPECT_EQ(control->ChartFX1[1]->points(), before);
  // Hours reload every series from its HOUR section.
  dispatch::call(control, "ProcessToolCommand", {"ID_STAT_HRS"});
  EXPECT_EQ(control->ChartFX1[2]->points(), file_points("1", "2-HOUR"));
  EXPECT_EQ(control->Frame1[2]->Caption, "Forbidden folders (requests / hours)");
  // Another site replaces the points: never a mix, never more than 91.
  click("3");
  EXPECT_EQ(control->ChartFX1[2]->points(), file_points("3", "2-HOUR"));
  // Labels: time slots back from now, and the value axis at 0 and its maximum.
  const auto& axis = control->ChartFX1[0]->axis(2).labels;
  EXPECT_EQ(axis.at(0), "90");
  EXPECT_EQ(axis.at(90), "0");
  EXPECT_EQ(control->ChartFX1[0]->axis(0).labels.at(100), "100");
}

TEST_F(ScannerTest, OddCountsKeepTheirSlots) {
  set_switch("1", "ENABLED");
  ASSERT_EQ(statgen({"--site", "1", "--set", "1-MINUTE", "50", "x:y:abc"}), 0);
  ASSERT_EQ(statgen({"--site", "1", "--set", "1-MINUTE", "40", "a:b"}), 0);
  ASSERT_EQ(statgen({"--site", "1", "--set", "1-MINUTE", "1", "9:x:40000"}), 0);
  start();
  click("1");
  const auto& points = control->ChartFX1[1]->points();
  ASSERT_EQ(points.size(), 91u);
  EXPECT_EQ(points[91 - 50], 0);
  EXPECT_EQ(points[91 - 40], 0);
  EXPECT_EQ(points[91 - 41], 14);  // its neighbours stay under their labels
  EXPECT_EQ(points.back(), 40000);
  EXPECT_EQ(control->ChartFX1[1]->axis(0).max, 50000);
  EXPECT_TRUE(logged("UAV: 13 - Type mismatch"));
  EXPECT_TRUE(logged("STATUS (GSMV): No max value"));
  // A refresh whose newest count is unreadable still adds its slot.
  ASSERT_EQ(statgen({"--site", "1", "--set", "1-MINUTE", "1", "10:x:zz"}), 0);
  ui::ui_clock().advance(10000);
  EXPECT_EQ(points.back(), 0);
  EXPECT_EQ(points.size(), 91u);
  EXPECT_TRUE(logged("ERROR (UNV): Type mismatch"));
}

TEST_F(ScannerTest, PanelsStackInSeriesOrder) {
  start();
  struct Case {
    std::vector<int> on;
    int height;  // twips of each panel
    bool quarterStep;
  } cases[] = {{{0, 1, 2, 3, 4, 5, 6, 7}, 1490, true}, {{1, 4, 6}, 3990, false}, {{}, 0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.on.size());
    for (int n = 0; n < scanner::kSeries; ++n) {
      control->toggles[n] = std::find(c.on.begin(), c.on.end(), n) != c.on.end();
      control->Frame1[n]->Height = -1;
    }
    control->ShowSelectedCharts();
    for (size_t p = 0; p < c.on.size(); ++p) {
      const auto& frame = *control->Frame1[c.on[p]];
      EXPECT_TRUE(frame.Visible);
      EXPECT_EQ(frame.Top, static_cast<int>(12000 / c.on.size() * p));
      EXPECT_EQ(frame.Height, c.height);
      EXPECT_EQ(control->ChartFX1[c.on[p]]->Height, c.height - 75);
      double max = control->ChartFX1[c.on[p]]->axis(0).max;
      EXPECT_EQ(control->ChartFX1[c.on[p]]->axis(0).step, c.quarterStep ? max / 4 : 0);
    }
    for (int n = 0; n < scanner::kSeries; ++n)
      if (std::find(c.on.begin(), c.on.end(), n) == c.on.end()) {
        EXPECT_FALSE(control->Frame1[n]->Visible);
        EXPECT_EQ(control->Frame1[n]->Height, -1);  // no layout for a hidden panel
      }
  }
}

TEST_F(ScannerTest, SwitchNoticeAndPopup) {
  start();
  auto unanswered = [&] { return presenter.missed(); };
  // A disabled site: the notice once, charts hidden, panels say so.
  presenter.reply({"click", "cmdNo"});
  click("1");
  EXPECT_FALSE(control->ChartFX1[0]->Visible);
  EXPECT_EQ(control->lblNoData[0]->Caption, "Statistics are switched off for this web site.");
  EXPECT_TRUE(logged("STATUS: web-1 DISABLED"));
  click("1");  // the same site again: no notice, no reply needed
  EXPECT_EQ(unanswered(), 0u);
  // A right click offers Enable only; choosing it writes ENABLED and charts the site.
  presenter.reply({"menu", "Enable statistics"});
  click("1", 2);
  EXPECT_TRUE(presenter.refused().empty());
  EXPECT_FALSE(control->mnuPopup.item("mnuDisable")->visible);
  EXPECT_EQ(read_switch("1"), "ENABLED");
  EXPECT_TRUE(control->ChartFX1[0]->Visible);
  EXPECT_EQ(control->ChartFX1[0]->points().size(), 91u);
  // A ticked box: ENABLE=N, and the notice stays away.
  presenter.reply({"set", "chkNoConfirm=1"});
  presenter.reply({"click", "cmdNo"});
  click("3");
  EXPECT_EQ(platform::profile_read(library_dir() / "options.ini", "Confirm", "ENABLE", ""), "N");
  click("1");
  click("3");
  EXPECT_EQ(unanswered(), 0u);
  // " enabled " charts on a click, and the popup offers Disable, never Enable.
  set_switch("3", " enabled ");
  presenter.reply({"menu", "Disable statistics"});
  click("3", 2);
  EXPECT_TRUE(presenter.refused().empty());
  EXPECT_FALSE(control->mnuPopup.item("mnuEnable")->visible);
  EXPECT_EQ(read_switch("3"), "DISABLED");
  EXPECT_FALSE(control->ChartFX1[0]->Visible);
  // The computer node hides everything.
  click("COMPUTER");
  EXPECT_EQ(control->currentSite, "");
  EXPECT_EQ(control->lblNoData[7]->Caption, "Select a web site to see its statistics.");
}

TEST_F(ScannerTest, OptionsFileDefaultsAndSaving) {
  struct Case {
    const char* timeframe;
    int frame;
  } cases[] = {{nullptr, 0}, {"1", 1}, {"2", 2}, {"3", 0}, {"x", 0}};
  auto options = library_dir() / "options.ini";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.timeframe ? c.timeframe : "(missing)");
    std::filesystem::remove(options);
    if (c.timeframe) platform::profile_write(options, "General", "Timeframe", c.timeframe);
    platform::profile_write(options, "General", "Chart5", "");
    platform::profile_write(options, "General", "Chart6", "0");
    start();
    EXPECT_EQ(control->timeFrame, c.frame);
    EXPECT_TRUE(control->toggles[5]);
    EXPECT_FALSE(control->toggles[6]);
    EXPECT_FALSE(control->ChartFX1[5]->Visible);  // hidden until a site is clicked
  }
  dispatch::call(control, "ProcessToolCommand", {"ID_STAT_DAY"});
  dispatch::call(control, "ProcessToolCommand", {"ID_STAT_TOT"});
  EXPECT_FALSE(dispatch::CBool(dispatch::call(control, "Cleanup")));
  EXPECT_EQ(platform::profile_read(options, "General", "Timeframe", ""), "2");
  EXPECT_EQ(platform::profile_read(options, "General", "Chart0", ""), "0");
  EXPECT_EQ(platform::profile_read(options, "General", "Chart6", ""), "0");
  EXPECT_EQ(platform::profile_read(options, "General", "Chart7", ""), "1");
  // A file that cannot be written reaches the console as Cleanup's error.
  std::filesystem::remove(options);
  std::filesystem::create_directory(options);
  Variant result;
  dispatch::Args none;
  EXPECT_TRUE(control->Invoke("Cleanup", dispatch::CallKind::Method, none, result).failed());
}

TEST_F(ScannerTest, NoInstallRootReadsNothing) {
  ASSERT_TRUE(platform::write_registry_string(scanner::INSTALL_KEY, "Path", ""));
  set_switch("1", "ENABLED");
  start();
  EXPECT_TRUE(logged("Install root not found."));
  click("1");
  EXPECT_EQ(control->statisticsFile, "");
  EXPECT_TRUE(logged("STATUS: CurrentStatFile="));
  EXPECT_EQ(control->ChartFX1[0]->points(), std::vector<double>(91, 0));
}

}  // namespace
