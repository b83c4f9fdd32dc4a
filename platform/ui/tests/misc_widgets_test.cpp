// Image lists, timers on virtual time, the browser control and picture loading.
#include <gtest/gtest.h>

#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/image_list.h"
#include "platform/ui/timer.h"
#include "platform/ui/web_browser.h"

namespace {

TEST(ImageList, AddInsertKeysAndDrawnPictures) {
  ui::ImageList list;
  list.add_drawn(31);
  EXPECT_EQ(list.count(), 31);
  EXPECT_TRUE(list.add(0, "site", ui::Picture::drawn(40)));
  EXPECT_EQ(list.count(), 32);
  EXPECT_FALSE(list.add(0, "site", ui::Picture::drawn(41)));  // a key is unique
  EXPECT_FALSE(list.add(40, "", ui::Picture::drawn(41)));
  EXPECT_TRUE(list.add(1, "first", ui::Picture::drawn(42)));
  EXPECT_EQ(list.item(1)->key, "first");
  EXPECT_EQ(list.item(33)->key, "site");
  EXPECT_EQ(list.item(34), nullptr);
  // Drawn pictures are 16x16, stable, and differ between numbers.
  EXPECT_EQ(ui::Picture::drawn(5).argb.size(), 256u);
  EXPECT_EQ(ui::Picture::drawn(5).argb, ui::Picture::drawn(5).argb);
  EXPECT_NE(ui::Picture::drawn(5).argb, ui::Picture::drawn(6).argb);
  EXPECT_NE(ui::Picture::drawn(5).svg().find("<rect"), std::string::npos);
}

TEST(Timer, TicksOnVirtualTime) {
  ui::Clock clock;
  ui::Timer refresh(clock), other(clock);
  std::vector<std::string> ticks;
  refresh.OnTimer = [&] { ticks.push_back("refresh@" + std::to_string(clock.now())); };
  other.OnTimer = [&] {
    ticks.push_back("other@" + std::to_string(clock.now()));
    other.set_enabled(false);  // a one-shot
  };
  refresh.set_interval(10000);
  clock.advance(30000);  // not enabled yet
  EXPECT_TRUE(ticks.empty());
  refresh.set_enabled(true);  // from t=30000
  other.set_interval(15000);
  other.set_enabled(true);
  clock.advance(25000);
  EXPECT_EQ(ticks, (std::vector<std::string>{"refresh@40000", "other@45000", "refresh@50000"}));
  EXPECT_EQ(clock.now(), 55000);
  refresh.set_interval(0);
  clock.advance(100000);
  EXPECT_EQ(ticks.size(), 3u);
}

TEST(WebBrowser, NavigateAndLoadPicture) {
  testsupport::TempSysroot root;
  ui::WebBrowser browser;
  browser.Navigate("file:///x/page.htm");
  EXPECT_EQ(browser.location(), "file:///x/page.htm");
  testsupport::write_text(root.path() / "logo.bmp", "BM");
  EXPECT_TRUE(ui::load_picture((root.path() / "logo.bmp").string()).has_value());
  EXPECT_FALSE(ui::load_picture((root.path() / "none.bmp").string()).has_value());
  EXPECT_FALSE(ui::load_picture(root.path().string()).has_value());
  EXPECT_EQ(ui::css_color(0x408000), "#008040");
  EXPECT_EQ(ui::css_color(0x8000000F), "#d4d0c8");
}

}  // namespace
