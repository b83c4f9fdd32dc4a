// Image lists, timers on virtual time, the browser control and picture loading.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/image_list.h"
#include "platform/ui/timer.h"
#include "platform/ui/tool_pictures.h"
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

// Two pictures a person tells apart at 16 pixels: their shapes (the pixels drawn) differ in a
// tenth of the square, or their main colours (the commonest inside the outline) lie far apart.
bool look_apart(const ui::Picture& a, const ui::Picture& b) {
  int shape = 0;
  for (size_t i = 0; i < a.argb.size(); ++i) shape += (a.argb[i] >> 24 != 0) != (b.argb[i] >> 24 != 0);
  auto main_colour = [](const ui::Picture& p) {
    std::map<uint32_t, int> count;
    for (uint32_t c : p.argb)
      if (c >> 24 != 0 && c != 0xff404040u) ++count[c & 0xffffffu];
    return std::max_element(count.begin(), count.end(), [](auto& x, auto& y) { return x.second < y.second; })
        ->first;
  };
  const uint32_t x = main_colour(a), y = main_colour(b);
  auto d = [&](int shift) { return int((x >> shift) & 0xff) - int((y >> shift) & 0xff); };
  return shape >= 26 || d(16) * d(16) + d(8) * d(8) + d(0) * d(0) > 100 * 100;
}

TEST(ToolPictures, EachActionLooksApartFromTheOthers) {
  using ui::ToolPicture;
  const ToolPicture all[] = {ToolPicture::Arm, ToolPicture::Disarm, ToolPicture::Apply,
                             ToolPicture::Add, ToolPicture::Delete, ToolPicture::Policies};
  for (ToolPicture a : all) {
    const ui::Picture p = ui::tool_picture(a);
    ASSERT_EQ(p.argb.size(), 256u) << p.source;
    EXPECT_EQ(p.source.rfind("tool:", 0), 0u) << p.source;
    for (ToolPicture b : all) {
      if (a < b) {
        EXPECT_TRUE(look_apart(p, ui::tool_picture(b))) << p.source << " " << ui::tool_picture(b).source;
      }
    }
  }
  // The measure tells the placeholders that stood for Arm and Delete alike.
  EXPECT_FALSE(look_apart(ui::Picture::drawn(1), ui::Picture::drawn(5)));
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
