// The chart's data, axes and display list.
#include "platform/ui/chart.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/ui/picture.h"

namespace ui {

Chart::Chart() : Widget("ChartFX") {
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

double nice_axis_max(double largest) {
  // Written as a negation so that NaN also ends here, not only zero and negative values.
  if (!(largest > 0)) return 1;
  // For 37 the magnitude is 10; 10 and 20 are too small, so the axis ends at 50. For 70 the factor
  // 10 is reached, giving 100.
  double magnitude = std::pow(10.0, std::floor(std::log10(largest)));
  for (double f : {1.0, 2.0, 5.0, 10.0})
    if (f * magnitude >= largest) return f * magnitude;
  return 10 * magnitude;
}

void Chart::open_data(int, int, int) {
  // Opening again before a close discards the values set so far; points already closed in stay.
  open_ = true;
  pending_.clear();
}

void Chart::set_value(int, int point, double value) {
  // Values wait here under their point number, so setting one twice keeps the later value, and
  // close_data() appends them in rising order whatever order they came in.
  if (open_) pending_[point] = value;
}

void Chart::close_data(int how) {
  if (!open_) return;
  open_ = false;
  for (const auto& [point, value] : pending_) points_.push_back(value);
  pending_.clear();
  // With max_points 91 and 95 points held, the first 4 go. A max_points of zero or less turns the
  // limit off.
  if (how == kCloseScrolling && max_points > 0 && static_cast<int>(points_.size()) > max_points)
    points_.erase(points_.begin(), points_.end() - max_points);
  recalc();
}

void Chart::recalc() {
  double largest = 0;
  // The search starts from 0, so a series of negative values gets the same axis as an empty one.
  for (double v : points_) largest = std::max(largest, v);
  axes_[0].max = nice_axis_max(largest);
}

void Chart::clear_data() {
  open_ = false;
  pending_.clear();
  points_.clear();
  recalc();
}

ChartAxis& Chart::axis(int i) {
  if (i < 0 || i > 2) throw std::out_of_range("chart axis " + std::to_string(i));
  return axes_[i];
}

std::vector<DisplayItem> Chart::display_list(int w, int h) const {
  std::vector<DisplayItem> out;
  const ChartAxis& value_axis = axes_[0];
  const ChartAxis& time_axis = axes_[2];
  const double left = 28, right = w - 6.0, top = 6, bottom = h - 16.0;
  out.push_back({"rect", {0, 0, double(w), double(h)}, css_color(back_color), "", 0});
  out.push_back({"rect", {left, top, right - left, bottom - top}, css_color(fore_color), "", 0});
  // The axis maximum is 0 until the first recalc(); the fallback of 1 keeps y_at from dividing by
  // zero.
  const double vmax = value_axis.max > 0 ? value_axis.max : nice_axis_max(0);
  // 91 points have 90 gaps between them. At least one gap is kept, so x_at can divide by it.
  const int slots = std::max(max_points - 1, 1);
  auto x_at = [&](double slot) { return left + (right - left) * slot / slots; };
  // Pixel rows grow downwards, so larger values are subtracted from the bottom. The clamp holds
  // values outside 0 to vmax on the plot's edges.
  auto y_at = [&](double v) { return bottom - (bottom - top) * std::clamp(v / vmax, 0.0, 1.0); };
  out.push_back({"line", {left, bottom, right, bottom}, css_color(time_axis.color), "", 1});
  out.push_back({"line", {left, top, left, bottom}, css_color(value_axis.color), "", 1});
  for (const auto& [pos, text] : time_axis.labels)
    out.push_back({"text", {x_at(pos), double(h) - 4}, css_color(time_axis.text_color), text, 8});
  for (const auto& [pos, text] : value_axis.labels)
    out.push_back({"text", {left - 3, y_at(pos) + 3}, css_color(value_axis.text_color), text, 8, "end"});
  if (!points_.empty()) {
    DisplayItem line{"polyline", {}, css_color(series_color), "", 1.5};
    // The newest point stands at the right edge.
    double first = slots - double(points_.size() - 1);
    // With 90 slots and 3 points, `first` is 88, so they stand at slots 88, 89 and 90, the last of
    // them on the right edge.
    for (size_t i = 0; i < points_.size(); ++i) {
      line.points.push_back(x_at(first + double(i)));
      line.points.push_back(y_at(points_[i]));
    }
    out.push_back(std::move(line));
  }
  return out;
}

}  // namespace ui
