// The statistics charts: the full load of a site's eight series, the ten-second refresh
// that scrolls the newest point in, the axis labels, the captions and the panel layout.
#include <cmath>

#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "scanner/activity_scanner.h"
#include "scanner/stat_value.h"

namespace scanner {

namespace {

// Red is in the lowest byte and blue in the highest of the three, so 0x40 here is the blue part.
constexpr long kAxisGreen = 0x408000;    // RGB(0, 128, 64)
constexpr long kSeriesGreen = 0x00ff00;  // RGB(0, 255, 0)
constexpr long kButtonFace = 0x8000000F;
constexpr long kButtonText = 0x80000012;
constexpr int kTwipsPerPixel = 15;

// Halves go to the even neighbour in the default rounding mode: 2.5 gives 2 and 3.5 gives 4.
int twips(double value) { return static_cast<int>(std::nearbyint(value)); }

}  // namespace

// Series 0 with the word MINUTE and key 1 reads entry "1" of section "0-MINUTE". Key 1 is the
// newest point and kPoints the oldest.
std::string ActivityScanner::ReadStat(const std::string& file, const std::string& word, int series,
                                      int key) const {
  if (file.empty()) return "";  // no install root or no site: nothing is read
  return registry_.ReadIniValue(file, std::to_string(series) + "-" + word, std::to_string(key));
}

// Site "3" gives "/Stats/web3.sts" under the install folder. The name is kept in statisticsFile so
// that the timer goes on reading the same file.
void ActivityScanner::LoadSiteStatistics() {
  statisticsFile = baseFolder.empty() ? "" : baseFolder + "/Stats/web" + currentSite + ".sts";
  log("STATUS: CurrentStatFile=" + statisticsFile);
  LoadAllValues(statisticsFile, sectionWord);
  ShowCharts(true);
}

void ActivityScanner::SetMousePointer(const dispatch::ObjectRef& holder, int pointer) {
  if (holder) dispatch::put(holder, "MousePointer", pointer);
}

// Fills each chart from the oldest point to the newest. Keys 91 down to 2 are added here, 90
// points, and UpdateNewValues adds key 1 as the last. Each pointer change and each point is caught
// separately, so the pointer is put back even if points fail.
void ActivityScanner::LoadAllValues(const std::string& file, const std::string& word) {
  auto each = [&](auto&& body) {
    dispatch::DispatchError e = dispatch::attempt(body);
    if (e.failed()) log("UAV: " + std::to_string(e.number) + " - " + e.description);
  };
  each([&] { SetMousePointer(consoleForm_, 11); });
  for (int n = 0; n < kSeries; ++n) {
    // Forgetting the last id makes the closing UpdateNewValues take a point with a non-empty id as
    // new, even if it was shown before the load.
    lastIds[n] = "";
    // A load replaces what the chart held: after a site or frame switch no old point stays.
    ChartFX1[n]->clear_data();
    for (int k = kPoints; k >= 2; --k) {
      int64_t count = 0;
      StatCount parsed = ParseStatCount(ReadStat(file, word, n, k), count);
      if (parsed == StatCount::NoCount) log("STATUS (GSMV): No max value");
      // A count that cannot be read keeps its slot at 0, so later points stay under their labels.
      if (parsed == StatCount::BadCount) log("UAV: 13 - Type mismatch");
      each([&] { AddPoint(n, count, false); });
    }
  }
  each([&] { SetMousePointer(consoleForm_, 0); });
  each([&] { UpdateNewValues(file, word); });
}

// Runs at each timer tick and at the end of a full load. A series whose newest point still has the
// remembered id is skipped, so a tick without new data adds nothing. A missing or unreadable count
// is logged and still added as 0.
void ActivityScanner::UpdateNewValues(const std::string& file, const std::string& word) {
  for (int n = 0; n < kSeries; ++n) {
    dispatch::DispatchError e = dispatch::attempt([&] {
      std::string value = ReadStat(file, word, n, 1);
      std::string id = GetStatPointId(value);
      if (id == lastIds[n]) return;
      int64_t count = 0;
      StatCount parsed = ParseStatCount(value, count);
      if (parsed == StatCount::NoCount) log("STATUS (GSMV): No max value");
      if (parsed == StatCount::BadCount) log("ERROR (UNV): Type mismatch");
      AddPoint(n, count, true);
      // Stored only after the point was added, so a point that failed to go in is tried again at
      // the next tick.
      lastIds[n] = id;
      // This has to come before SetAxisLabels(), which reads the maximum of the vertical axis.
      ChartFX1[n]->recalc();  // member 320: the chart takes in its new data
      SetAxisLabels(n);
    });
    if (e.failed()) log("ERROR (UNV): " + e.description);
  }
  // The layout also derives the vertical step from the axis maximum, which new data may have
  // changed.
  UserControl_Resize();
}

// Opens room for a single value, so it is always written at 0, 0. The closing mode tells a
// scrolling refresh from a plain load.
void ActivityScanner::AddPoint(int n, int64_t count, bool scrolling) {
  ui::Chart& chart = *ChartFX1[n];
  chart.open_data(ui::Chart::kOpenValues, 1, 1);
  chart.set_value(0, 0, static_cast<double>(count));
  chart.close_data(scrolling ? ui::Chart::kCloseScrolling : ui::Chart::kClosePlain);
}

// The horizontal labels count down: position 0 reads 90 and position 90 reads 0, the newest point.
// The vertical axis is labelled only at 0 and at its maximum.
void ActivityScanner::SetAxisLabels(int n) {
  dispatch::DispatchError e = dispatch::attempt([&] {
    ui::ChartAxis& horizontal = ChartFX1[n]->axis(2);
    horizontal.clear_labels();
    for (int pos = 0; pos <= 90; pos += 10) horizontal.labels[pos] = std::to_string(90 - pos);
    ui::ChartAxis& vertical = ChartFX1[n]->axis(0);
    vertical.clear_labels();
    vertical.labels[0] = "0";
    // twips() serves only as rounding here: a maximum of 12.6 is labelled at position 13 with its
    // unrounded value.
    vertical.labels[twips(vertical.max)] = dispatch::format_double(vertical.max);
  });
  if (e.failed()) log("SMLV: " + std::to_string(e.number) + " - " + e.description);
}

void ActivityScanner::SetPanelCaptions() {
  for (int i = 0; i < kSeries; ++i)
    Frame1[i]->Caption = res(101 + i) + " (" + res(124) + " / " + frameLabel + ")";
}

// The count must be complete before the layout runs, because it divides the height by it.
void ActivityScanner::ShowSelectedCharts() {
  visibleCount = 0;
  for (int i = 0; i < kSeries; ++i) {
    if (toggles[i]) ++visibleCount;
    Frame1[i]->Visible = toggles[i];
  }
  UserControl_Resize();
}

// Acts on the charts inside the frames, so a chart shown here still stays hidden while its frame
// is switched off.
void ActivityScanner::ShowCharts(bool visible) {
  for (const auto& chart : ChartFX1) chart->Visible = visible;
}

// Needs the language tables from init1, and the item names must match those given in the
// constructor.
void ActivityScanner::LocalizeCaptions() {
  mnuPopup.item("mnuEnable")->caption = res(128);
  mnuPopup.item("mnuDisable")->caption = res(129);
  for (int i = 0; i < kSeries; ++i) {
    lblNoData[i]->Caption = res(500);
    lblMask[i]->Caption = "";
  }
}

// Shares the height among the visible panels. With a height of 12000 and three panels, each gets
// 4000: the tops are 0, 4000 and 8000, and each frame is 3990 high. With no panel visible it
// returns at once, which also avoids dividing by zero.
void ActivityScanner::UserControl_Resize() {
  if (visibleCount <= 0) return;
  const double panel = static_cast<double>(Height) / visibleCount;
  int p = 0;
  for (int i = 0; i < kSeries; ++i) {
    if (!toggles[i]) continue;
    Panel& frame = *Frame1[i];
    // The frame starts 30 twips left of the control and is 60 wider, so it reaches 30 past both
    // sides.
    frame.Left = -2 * kTwipsPerPixel;
    // p counts only visible panels, so hidden series leave no gap.
    frame.Top = twips(panel * p++);
    frame.Width = Width + 4 * kTwipsPerPixel;
    frame.Height = twips(panel - 10);
    ui::Chart& chart = *ChartFX1[i];
    chart.Left = 0;
    chart.Top = 13 * kTwipsPerPixel;
    chart.Width = frame.Width;
    chart.Height = frame.Height - 5 * kTwipsPerPixel;
    // Only with all eight panels shown is the axis divided into quarters; otherwise the step
    // returns to the 0 set in ChartSetUp().
    chart.axis(0).step = visibleCount == kSeries ? chart.axis(0).max / 4 : 0;
    lblMask[i]->Left = 0;
    lblMask[i]->Top = 13 * kTwipsPerPixel;
    lblMask[i]->Width = frame.Width;
    lblMask[i]->Height = frame.Height - 3 * kTwipsPerPixel;
    lblNoData[i]->Left = 0;
    lblNoData[i]->Top = frame.Height / 2;
    lblNoData[i]->Width = frame.Width;
  }
}

void ActivityScanner::ChartSetUp() {
  for (int i = 0; i < kSeries; ++i) {
    ui::Chart& chart = *ChartFX1[i];
    ui::ChartAxis& horizontal = chart.axis(2);
    ui::ChartAxis& vertical = chart.axis(0);
    horizontal.color = vertical.color = kAxisGreen;
    chart.fore_color = 0;  // a dark plot
    chart.back_color = kButtonFace;
    chart.indexed_colors[1] = chart.indexed_colors[0] = kSeriesGreen;
    chart.series_color = kSeriesGreen;
    horizontal.step = 1;
    vertical.step = 0;
    chart.max_points = kPoints;
    // The std::pair on the first entry gives the whole list its type; without it the loop does not
    // compile.
    for (auto [id, value] : {std::pair{41, "0"},
                             {84, "False"},
                             {90, "False"},
                             {42, "91"},
                             {67, "2"},
                             {5, "3"},
                             {6, "5"},
                             {7, "5"},
                             {8, "0"}})
      chart.members[id] = value;
    // Adds one style bit and keeps the bits already set.
    horizontal.style |= 0x80;
    vertical.style |= 0x80;
    for (ui::ChartAxis* axis : {&vertical, &horizontal}) {
      axis->font = "Small Fonts";
      axis->font_size = 6;
      axis->text_color = kButtonText;
    }
    vertical.clear_labels();
    Frame1[i]->font.Name = "Arial";
    Frame1[i]->ForeColor = kButtonText;
  }
}

}  // namespace scanner
