// The scanner in the real vg-console: a script selects a site, waits on virtual time,
// draws a chart to SVG and PNG, switches a chart off and enables another site from the popup.
#include <cairo.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "platform/profile.h"
#include "platform/testsupport/foreign_bytes.h"
#include "scanner/tests/scanner_fixture.h"

namespace {

using nlohmann::json;
using scannertest::ScannerTest;

// vg-console with the scanner control on `script`; its stdout and stderr go to `err`. A console
// still running after 2 minutes is killed (exit -2): a test must not hang on one that waits.
int run_console(const std::filesystem::path& root, const std::string& script, std::string& err) {
  auto file = root / "script.txt";
  testsupport::write_text(file, script);
  auto errFile = root / "console.err";
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    dup2(fd, 1);
    std::string install = (root / "install").string();
    execl(VG_CONSOLE, VG_CONSOLE, "--sysroot", root.c_str(), "--root", install.c_str(), "--control",
          "Ostrel.Activity_Scanner", "--script", file.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);;) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      err = testsupport::read_text(errFile);
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  err = testsupport::read_text(errFile);
  return -2;
}

json chart_of(const json& state, int index) {
  for (const auto& w : state["widgets"])
    if (w["type"] == "chart" && w["index"] == index) return w;
  return {};
}

TEST_F(ScannerTest, ConsoleScriptChartsASiteAndWritesTheSwitch) {
  set_switch("1", "ENABLED");
  auto out = sysroot.path() / "out";
  std::filesystem::create_directories(out);
  std::string o = out.string();
  std::string script =
      "select 1\n"
      "wait 10000\n"
      "dump " +
      o +
      "/site1.json\n"
      "chart 0 svg " +
      o +
      "/chart0.svg\n"
      "chart 0 png " +
      o +
      "/chart0.png\n"
      "tool ID_STAT_VFE\n"
      "menu Enable statistics\n"
      "rightclick 3\n"
      "dump " +
      o + "/site3.json\n";
  std::string err;
  ASSERT_EQ(run_console(sysroot.path(), script, err), 0) << err;

  json site1 = json::parse(testsupport::read_text(out / "site1.json"));
  EXPECT_EQ(site1["title"], "Site Statistics");
  for (int n = 0; n < scanner::kSeries; ++n) {
    json chart = chart_of(site1, n);
    EXPECT_EQ(chart["visible"], true) << n;
    EXPECT_EQ(chart["points"], 91) << n;
  }
  EXPECT_EQ(chart_of(site1, 0)["max"], 100);
  EXPECT_EQ(chart_of(site1, 1)["last"], 14);

  // The SVG: one line of 91 vertices, heights in proportion to the counts, both axes labelled.
  std::string svg = testsupport::read_text(out / "chart0.svg");
  std::smatch line;
  ASSERT_TRUE(std::regex_search(svg, line, std::regex("<polyline[^>]*points=\"([^\"]*)\"")));
  std::vector<std::pair<double, double>> vertices;
  std::string points = line[1];
  std::regex pair("([0-9.]+),([0-9.]+)");
  for (auto it = std::sregex_iterator(points.begin(), points.end(), pair); it != std::sregex_iterator(); ++it)
    vertices.emplace_back(std::stod((*it)[1]), std::stod((*it)[2]));
  ASSERT_EQ(vertices.size(), 91u);
  auto expected = file_points("1", "0-MINUTE");
  double zero_y = vertices.back().second;  // the newest count of the ramp is 0
  double unit = (zero_y - vertices[89].second) / expected[89];
  for (size_t i = 0; i < vertices.size(); ++i)
    EXPECT_NEAR(zero_y - vertices[i].second, unit * expected[i], 0.02) << i;
  EXPECT_NE(svg.find(">90</text>"), std::string::npos);
  EXPECT_NE(svg.find(">100</text>"), std::string::npos);

  // The PNG: the chart's size, and the green series at sampled columns.
  cairo_surface_t* png = cairo_image_surface_create_from_png((out / "chart0.png").c_str());
  ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
  int w = cairo_image_surface_get_width(png), h = cairo_image_surface_get_height(png);
  EXPECT_EQ(w, (9600 + 60) / 15);
  EXPECT_EQ(h, (1490 - 75) / 15);
  const unsigned char* data = cairo_image_surface_get_data(png);
  int stride = cairo_image_surface_get_stride(png);
  for (int x : {w / 4, w / 2, 3 * w / 4}) {
    bool green = false;
    for (int y = 0; y < h && !green; ++y) {
      uint32_t px = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4);
      green = ((px >> 8) & 0xff) > 200 && ((px >> 16) & 0xff) < 80;
    }
    EXPECT_TRUE(green) << "column " << x;
  }
  cairo_surface_destroy(png);
  std::filesystem::copy_file(out / "chart0.png", "scanner-chart0.png",
                             std::filesystem::copy_options::overwrite_existing);

  // Site 3 enabled from the popup, charted, and the switch and options written.
  json site3 = json::parse(testsupport::read_text(out / "site3.json"));
  EXPECT_EQ(chart_of(site3, 2)["visible"], true);
  EXPECT_EQ(read_switch("3"), "ENABLED");
  bool vfe_checked = true;
  for (const auto& t : site3["tools"])
    if (t["id"] == "ID_STAT_VFE") vfe_checked = t["checked"];
  EXPECT_FALSE(vfe_checked);
  EXPECT_EQ(platform::profile_read(library_dir() / "options.ini", "General", "Chart1", ""), "0");
  EXPECT_EQ(platform::profile_read(library_dir() / "options.ini", "General", "Chart0", ""), "1");
}

// A site whose name in the metabase is not UTF-8: `dump` shows it as windows-1252 with its mark,
// and the site is still selected and charted.
TEST_F(ScannerTest, SiteNamedInBytesThatAreNotUtf8IsShownMarked) {
  set_switch("1", "ENABLED");
  for (const auto& shape : testsupport::foreign_shapes()) {
    SCOPED_TRACE(shape.label);
    write_metabase({{"1", "Caf" + shape.bytes}, {"3", "Shop"}});
    auto out = sysroot.path() / "named.json";
    std::string err;
    ASSERT_EQ(run_console(sysroot.path(), "select 1\nwait 10000\ndump " + out.string() + "\n", err), 0)
        << err;
    json state = json::parse(testsupport::read_text(out));
    EXPECT_EQ(testsupport::mark_of(state, "Caf" + shape.shown), shape.hex);
    EXPECT_EQ(chart_of(state, 0)["visible"], true);
  }
}

// The console gives the control its area: the eight panels share its height, each framed with
// its caption, and each chart stands in its frame.
TEST_F(ScannerTest, ConsoleSizesTheControlAndThePanelsShareIt) {
  set_switch("1", "ENABLED");
  auto out = sysroot.path() / "sized.json";
  std::string err;
  ASSERT_EQ(run_console(sysroot.path(), "resize 1000 560\nselect 1\ndump " + out.string() + "\n", err), 0)
      << err;
  json state = json::parse(testsupport::read_text(out));
  const char* titles[] = {"All requests",       "Missing files", "Forbidden folders", "High-bit data",
                          "Disallowed methods", "Keywords",      "Oversized buffers", "RFC violations"};
  int frames = 0;
  for (const auto& w : state["widgets"]) {
    if (w.value("class", "") != "Frame") continue;
    SCOPED_TRACE(frames);
    EXPECT_EQ(w["caption"], std::string(titles[frames]) + " (requests / minutes)");
    EXPECT_EQ(w["visible"], true);
    EXPECT_EQ(w["top"], frames * 560 * 15 / 8);
    EXPECT_EQ(w["height"], 560 * 15 / 8 - 10);
    json chart = chart_of(state, frames);
    EXPECT_EQ(chart["container"], w["name"]);
    EXPECT_EQ(chart["width"], 1000 * 15 + 4 * 15);
    ++frames;
  }
  EXPECT_EQ(frames, 8);
}

}  // namespace

namespace {

// A FIFO where the statistics file and the options file stand: the console
// is never held by them, charts zeros, and names each once in its debug log
// (the ten-second refresh reads the statistics again without a second line).
TEST_F(ScannerTest, FifoInPlaceOfAStatisticsOrOptionsFileIsNamedNotWaitedOn) {
  set_switch("1", "ENABLED");
  std::filesystem::remove(stats("1"));
  ASSERT_EQ(::mkfifo(stats("1").c_str(), 0600), 0);
  std::filesystem::path options = library_dir() / "options.ini";
  std::filesystem::remove(options);
  ASSERT_EQ(::mkfifo(options.c_str(), 0600), 0);
  std::string o = (sysroot.path() / "site1.json").string();
  // The options cannot be saved over a FIFO either: the run may fail, but it ends.
  std::string err;
  const int exit = run_console(sysroot.path(), "select 1\nwait 30000\ndump " + o + "\n", err);
  ASSERT_NE(exit, -2) << "the console was held";
  ASSERT_TRUE(std::filesystem::exists(o)) << exit << err;
  json site1 = json::parse(testsupport::read_text(o));
  for (int n = 0; n < scanner::kSeries; ++n) EXPECT_EQ(chart_of(site1, n)["last"], 0) << n;
  for (const std::filesystem::path& fifo : {stats("1"), options}) {
    const std::string line = "ERROR (READ): " + fifo.string() + " is a FIFO, not a file: it is not read";
    auto lines = log_lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1) << line;
  }
}

}  // namespace
