// The chart: scrolling feed, computed axis maximum, byte-stable SVG and a PNG with the series.
#include "platform/ui/chart.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include "platform/testsupport/temp_sysroot.h"

namespace {

// The scanner's way of adding one point.
void add_point(ui::Chart& c, double v, bool scroll) {
  c.open_data(ui::Chart::kOpenValues, 1, 1);
  c.set_value(0, 0, v);
  c.close_data(scroll ? ui::Chart::kCloseScrolling : ui::Chart::kClosePlain);
}

void fill_fixed(ui::Chart& c) {
  c.fore_color = 0;
  c.series_color = 0x00ff00;  // RGB(0, 255, 0)
  for (int i = 0; i < 90; ++i) add_point(c, (i * 7) % 23, false);
  add_point(c, 40, true);
  for (int pos = 0; pos <= 90; pos += 10) c.axis(2).labels[pos] = std::to_string(90 - pos);
  c.axis(0).labels[0] = "0";
  c.axis(0).labels[static_cast<int>(c.axis(0).max)] = std::to_string(static_cast<int>(c.axis(0).max));
}

std::string fixed_svg() {
  ui::Chart c;
  fill_fixed(c);
  return c.svg(400, 150);
}

TEST(Chart, ScrollingKeepsTheNewestPoints) {
  ui::Chart c;
  fill_fixed(c);
  EXPECT_EQ(c.points().size(), 91u);
  EXPECT_EQ(c.points().back(), 40);
  EXPECT_EQ(c.axis(0).max, 50);
  add_point(c, 7, true);
  EXPECT_EQ(c.points().size(), 91u);  // the oldest left as the new one entered
  EXPECT_EQ(c.points().back(), 7);
  c.set_value(0, 0, 99);  // not open: ignored
  EXPECT_EQ(c.points().size(), 91u);
  struct {
    double largest, max;
  } maxima[] = {{0, 10}, {1, 1}, {3, 5}, {7, 10}, {11, 20}, {40000, 50000}};
  for (const auto& m : maxima) EXPECT_EQ(ui::nice_axis_max(m.largest), m.max) << m.largest;
}

TEST(Chart, SvgIsByteStable) {
  std::string a = fixed_svg();
  std::string b = fixed_svg();
  EXPECT_EQ(a, b);
  EXPECT_NE(a.find("<polyline fill=\"none\" stroke=\"#00ff00\""), std::string::npos);
  EXPECT_NE(a.find(">90</text>"), std::string::npos);
  EXPECT_NE(a.find(">50</text>"), std::string::npos);
  // The newest point (40 of 50) stands at the right edge of the plot.
  EXPECT_NE(a.find("394.00,31.60\"/>"), std::string::npos);
}

TEST(Chart, PngHasTheSizeAndTheSeriesColour) {
  testsupport::TempSysroot root;
  std::string path = (root.path() / "chart.png").string(), error;
  ui::Chart chart;
  fill_fixed(chart);
  ASSERT_TRUE(chart.write_png(path, 400, 150, error)) << error;
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(s), 400);
  EXPECT_EQ(cairo_image_surface_get_height(s), 150);
  const unsigned char* data = cairo_image_surface_get_data(s);
  int stride = cairo_image_surface_get_stride(s);
  int green = 0;
  for (int y = 0; y < 150; ++y)
    for (int x = 0; x < 400; ++x) {
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      if (((px >> 8) & 0xff) > 200 && ((px >> 16) & 0xff) < 80) ++green;
    }
  EXPECT_GT(green, 300);  // the series line runs across the plot
  // Green pixels near the newest point's height at the right edge.
  int near_right = 0;
  for (int y = 28; y < 38; ++y)
    for (int x = 392; x < 396; ++x) {
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      if (((px >> 8) & 0xff) > 120) ++near_right;
    }
  EXPECT_GT(near_right, 0);
  cairo_surface_destroy(s);
  EXPECT_FALSE(chart.write_png((root.path() / "no" / "dir.png").string(), 400, 150, error));
  EXPECT_FALSE(std::filesystem::exists(root.path() / "no"));
}

}  // namespace
