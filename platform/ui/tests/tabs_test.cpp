// Tab control and tab strip: insertion, removal, selection, and Click for clicks only.
#include <gtest/gtest.h>

#include "platform/ui/tab_control.h"
#include "platform/ui/tab_strip.h"

namespace {

std::string keys(const ui::TabControl& t) {
  std::string out;
  for (const auto& tab : t.tabs()) out += tab.key + (tab.enabled ? "" : "(off)") + " ";
  return out;
}

TEST(TabControl, BuildsSectionTabsInFrontOfTheDesignerTab) {
  ui::TabControl tabs;
  int clicks = 0;
  tabs.Click = [&] { ++clicks; };
  EXPECT_EQ(tabs.tabs_count(), 1);
  EXPECT_TRUE(tabs.tabs_add(1, "Keywords", "Keywords"));
  EXPECT_TRUE(tabs.tabs_add(2, "Methods", "Methods"));
  EXPECT_TRUE(tabs.tabs_add(3, "Folders", "Folders"));
  EXPECT_FALSE(tabs.tabs_add(9, "x", "x"));
  EXPECT_EQ(keys(tabs), "Keywords Methods Folders Tab1 ");
  EXPECT_EQ(tabs.selected_tab(), 4);  // the selection stayed on the designer tab
  EXPECT_TRUE(tabs.tabs_remove(4));
  EXPECT_EQ(tabs.tabs_count(), 3);
  EXPECT_GE(tabs.selected_tab(), 1);
  tabs.set_selected_tab(2);
  EXPECT_EQ(clicks, 0);  // selecting by code raises nothing
  EXPECT_TRUE(tabs.selected(2));
  tabs.tab(3).enabled = false;
  EXPECT_FALSE(tabs.user_click(3));  // a disabled tab ignores the click
  EXPECT_EQ(tabs.selected_tab(), 2);
  EXPECT_TRUE(tabs.user_click(1));
  EXPECT_TRUE(tabs.user_click(1));  // clicking the shown tab raises Click all the same
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(keys(tabs), "Keywords Methods Folders(off) ");
  EXPECT_THROW(tabs.tab(0), std::out_of_range);
}

TEST(TabStrip, CaptionsAndSelectedItem) {
  ui::TabStrip strip;
  strip.tabs_add("Folders");
  strip.tabs_add("Files");
  int clicks = 0;
  strip.Click = [&] { ++clicks; };
  EXPECT_EQ(strip.selected_caption(), "Folders");
  strip.tab_caption(2) = "Watched files";
  EXPECT_TRUE(strip.user_click(2));
  EXPECT_EQ(strip.selected_caption(), "Watched files");
  EXPECT_FALSE(strip.user_click(3));
  EXPECT_EQ(clicks, 1);
}

}  // namespace
