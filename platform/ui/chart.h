// The chart: one or more series of points fed through open / value / close, axes with
// labels, step and a computed maximum, and colours. It draws into one display list that
// renders to SVG (byte-stable) and to PNG (cairo).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

struct ChartAxis {
  std::map<int, std::string> labels;  // position -> text
  double step = 0;                    // 0 = automatic
  long color = 0x408000;              // VB colour of the axis line and grid
  long text_color = 0x80000012;
  std::string font = "Small Fonts";
  int font_size = 6;
  int style = 0;
  double max = 0;  // computed by the chart (value axis)
  void clear_labels() { labels.clear(); }
};

// One drawing instruction in pixels. kind: "rect", "line", "polyline", "text".
struct DisplayItem {
  std::string kind;
  std::vector<double> points;  // rect: x y w h; line: x1 y1 x2 y2; polyline: x y ...; text: x y
  std::string color;           // "#rrggbb"
  std::string text;
  double size = 0;  // line width or font size
  // text: where x stands in the text, "middle" or "end" (a label right of which the plot begins)
  std::string anchor = "middle";
};

class Chart : public Widget {
 public:
  Chart();
  Chart(const Chart&) = delete;
  Chart& operator=(const Chart&) = delete;
  static constexpr int kOpenValues = 1025;
  static constexpr int kClosePlain = 1;
  static constexpr int kCloseScrolling = 769;

  bool Visible = true;
  int Left = 0, Top = 0, Width = 6000, Height = 2250;  // twips
  long fore_color = 0;                                 // the plot area
  long back_color = 0x8000000F;                        // around it
  long series_color = 0x00ff00;
  int max_points = 91;  // points kept while scrolling
  std::map<int, long> indexed_colors;
  std::map<int, std::string> members;  // further settings by dispatch id, kept as given

  void open_data(int what, int series, int points);
  void set_value(int series, int point, double value);  // while open
  void close_data(int how);  // plain appends; scrolling appends and drops the oldest beyond max_points
  void recalc();             // recomputes the value axis maximum
  void clear_data();         // drops every point (a new load starts from an empty series)
  ChartAxis& axis(int i);    // 0 the value axis, 2 the horizontal axis
  const std::vector<double>& points() const { return points_; }
  bool is_open() const { return open_; }

  std::vector<DisplayItem> display_list(int width_px, int height_px) const;
  std::string svg(int width_px, int height_px) const;
  // Writes a PNG; false with a reason when it cannot be written.
  bool write_png(const std::string& path, int width_px, int height_px, std::string& error) const;

 private:
  std::vector<double> points_;
  std::map<int, double> pending_;
  bool open_ = false;
  ChartAxis axes_[3];
};

// The smallest 1, 2 or 5 times a power of ten that holds the largest value; 1 when
// nothing is above zero, so an all-zero chart keeps a readable scale.
double nice_axis_max(double largest);

}  // namespace ui
