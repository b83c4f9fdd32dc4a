// The chart's display list rendered to SVG text and to a PNG file.
#include <cairo.h>

#include <cstdio>
#include <filesystem>

#include "platform/ui/chart.h"

namespace ui {

namespace {

// Fixed notation with two decimals: the same list always gives the same bytes.
std::string num(double v) {
  char buf[32];
  // snprintf cuts a number too long for the buffer instead of writing past its end.
  std::snprintf(buf, sizeof buf, "%.2f", v);
  return buf;
}

// Works one character at a time and never looks at its own output, so the ampersands it adds are
// not escaped again.
std::string escape_xml(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

void set_color(cairo_t* cr, const std::string& css) {
  unsigned r = 0, g = 0, b = 0;
  // Parts that do not parse stay 0, so an unreadable colour draws as black. Cairo wants each part
  // from 0 to 1: "#ff8000" becomes 1, about 0.5 and 0.
  std::sscanf(css.c_str(), "#%02x%02x%02x", &r, &g, &b);
  cairo_set_source_rgb(cr, r / 255.0, g / 255.0, b / 255.0);
}

}  // namespace

std::string Chart::svg(int w, int h) const {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(w) +
                    "\" height=\"" + std::to_string(h) + "\" viewBox=\"0 0 " + std::to_string(w) + " " +
                    std::to_string(h) + "\">\n";
  // Elements are written in list order, and SVG paints later ones on top, so the background
  // rectangles that display_list() puts first stay behind the lines and labels.
  for (const auto& item : display_list(w, h)) {
    const auto& p = item.points;
    if (item.kind == "rect") {
      out += "<rect x=\"" + num(p[0]) + "\" y=\"" + num(p[1]) + "\" width=\"" + num(p[2]) + "\" height=\"" +
             num(p[3]) + "\" fill=\"" + item.color + "\"/>\n";
    } else if (item.kind == "line") {
      out += "<line x1=\"" + num(p[0]) + "\" y1=\"" + num(p[1]) + "\" x2=\"" + num(p[2]) + "\" y2=\"" +
             num(p[3]) + "\" stroke=\"" + item.color + "\" stroke-width=\"" + num(item.size) + "\"/>\n";
    } else if (item.kind == "polyline") {
      out += "<polyline fill=\"none\" stroke=\"" + item.color + "\" stroke-width=\"" + num(item.size) +
             "\" points=\"";
      // Coordinates are taken in pairs with a space before each pair but the first, as in
      // "28.00,50.00 30.00,48.00".
      for (size_t i = 0; i + 1 < p.size(); i += 2) out += (i ? " " : "") + num(p[i]) + "," + num(p[i + 1]);
      out += "\"/>\n";
    } else if (item.kind == "text") {
      out += "<text x=\"" + num(p[0]) + "\" y=\"" + num(p[1]) + "\" font-family=\"sans-serif\" font-size=\"" +
             num(item.size) + "\" text-anchor=\"" + item.anchor + "\" fill=\"" + item.color + "\">" +
             escape_xml(item.text) + "</text>\n";
    }
  }
  return out + "</svg>\n";
}

bool Chart::write_png(const std::string& path, int w, int h, std::string& error) const {
  // Refused before cairo is given the size; svg() has no such check.
  if (w <= 0 || h <= 0) {
    error = "chart size must be positive";
    return false;
  }
  // This format has no transparency. The first rectangle of the display list covers the whole
  // image, so no pixel keeps the surface's initial black.
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  cairo_t* cr = cairo_create(surface);
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  for (const auto& item : display_list(w, h)) {
    const auto& p = item.points;
    set_color(cr, item.color);
    if (item.kind == "rect") {
      cairo_rectangle(cr, p[0], p[1], p[2], p[3]);
      cairo_fill(cr);
    } else if (item.kind == "line" || item.kind == "polyline") {
      cairo_set_line_width(cr, item.size);
      // A line is a polyline of two points, so both kinds share this path. The first pair sets the
      // start and the loop adds a segment for each further pair; a polyline of one point gets no
      // segment.
      cairo_move_to(cr, p[0], p[1]);
      for (size_t i = 2; i + 1 < p.size(); i += 2) cairo_line_to(cr, p[i], p[i + 1]);
      cairo_stroke(cr);
    } else if (item.kind == "text") {
      cairo_set_font_size(cr, item.size);
      cairo_text_extents_t ext;
      cairo_text_extents(cr, item.text.c_str(), &ext);
      // Cairo draws text rightwards from the current point and has no anchor setting, so the shift
      // is worked out here. A label 20 wide at x 25 starts at 5 when anchored at its end, and at
      // 15 when centred. In the SVG the viewer does this from text-anchor.
      cairo_move_to(cr, p[0] - (item.anchor == "end" ? ext.width : ext.width / 2), p[1]);
      cairo_show_text(cr, item.text.c_str());
    }
  }
  cairo_destroy(cr);
  // Written beside the target and renamed, so a reader never sees half a picture.
  std::string tmp = path + ".tmp";
  cairo_status_t status = cairo_surface_write_to_png(surface, tmp.c_str());
  // Released before the status is looked at, so success and failure both free it; the status is a
  // plain value and outlives the surface.
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = std::string("cannot write ") + path + ": " + cairo_status_to_string(status);
    std::error_code ec;
    // The result of this removal is ignored, so the caller gets the reason the write failed, not
    // one from the clean-up.
    std::filesystem::remove(tmp, ec);
    return false;
  }
  std::error_code ec;
  // The temporary file lies in the target's own folder, so the rename stays within one directory
  // and replaces an existing picture in one step.
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    // The message is built before the removal below, which reuses `ec` and would overwrite the
    // rename's error.
    error = "cannot write " + path + ": " + ec.message();
    std::filesystem::remove(tmp, ec);
    return false;
  }
  return true;
}

}  // namespace ui

// The font library behind the PNG text keeps its caches until the process ends; the leak
// checker of sanitizer builds is told so, for every program that renders charts.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig\n"; }
