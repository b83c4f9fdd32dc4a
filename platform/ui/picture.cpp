// Drawn and loaded pictures, and colour conversion.
#include "platform/ui/picture.h"

#include <cstdio>
#include <filesystem>

namespace ui {

Picture Picture::drawn(int number, std::string name) {
  Picture p;
  // Without a name the source is built from the number, as in "drawn:7".
  p.source = name.empty() ? "drawn:" + std::to_string(number) : std::move(name);
  p.argb.assign(16 * 16, 0);  // transparent
  // A hue from the number; three bits choose the glyph's shape.
  uint32_t r = 40 + (number * 97) % 200, g = 40 + (number * 57) % 200, b = 40 + (number * 151) % 200;
  // For a number of 0 or more each channel lies between 40 and 239. Number 1 gives red 137, green
  // 97 and blue 191, so the ink is 0xff8961bf, fully opaque.
  uint32_t ink = 0xff000000u | (r << 16) | (g << 8) | b;
  uint32_t frame = 0xff404040u;
  // The frame runs along rows and columns 1 and 14, which leaves the outermost ring of pixels
  // clear.
  for (int i = 1; i < 15; ++i) {
    p.argb[1 * 16 + i] = p.argb[14 * 16 + i] = frame;
    p.argb[i * 16 + 1] = p.argb[i * 16 + 14] = frame;
  }
  // The remainder by 4 picks the shape: 0 a full square, 1 a checkerboard, 2 a diagonal cross, 3
  // the upper half.
  int shape = number % 4;
  // The glyph covers 3 to 12 in both directions, so a clear ring at 2 and 13 separates it from the
  // frame. The cross tests x + y == 15 because 3 and 12, the ends of that range, add up to 15.
  for (int y = 3; y < 13; ++y)
    for (int x = 3; x < 13; ++x) {
      bool on = shape == 0   ? true
                : shape == 1 ? (x + y) % 2 == 0
                : shape == 2 ? (x == y || x + y == 15)
                             : (y < 8);
      if (on) p.argb[y * 16 + x] = ink;
    }
  return p;
}

Picture Picture::from_rows(std::string name, const std::array<const char*, 16>& rows,
                           std::initializer_list<std::pair<char, uint32_t>> palette) {
  Picture p;
  p.source = std::move(name);
  p.argb.assign(16 * 16, 0);
  // The inner loop stops at a row's terminating null, so a short row is not read past its end, and
  // characters after the 16th are ignored. Each row pointer must be non-null. If the palette lists
  // a character twice, the later colour wins.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16 && rows[y][x]; ++x)
      for (const auto& [mark, colour] : palette)
        if (rows[y][x] == mark) p.argb[y * 16 + x] = colour;
  return p;
}

std::string Picture::svg() const {
  std::string out = "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + std::to_string(width) +
                    "\" height=\"" + std::to_string(height) + "\">";
  char buf[96];
  // A picture known only by its file has no pixels and gives an empty SVG of its size. Otherwise
  // argb must hold at least width * height values.
  for (int y = 0; y < height && !argb.empty(); ++y)
    for (int x = 0; x < width; ++x) {
      uint32_t c = argb[y * width + x];
      // Alpha only decides whether a pixel is written: a partly transparent one comes out in its
      // full colour.
      if ((c >> 24) == 0) continue;
      std::snprintf(buf, sizeof buf, "<rect x=\"%d\" y=\"%d\" width=\"1\" height=\"1\" fill=\"#%06x\"/>", x,
                    y, c & 0xffffffu);
      out += buf;
    }
  return out + "</svg>";
}

std::optional<Picture> load_picture(const std::string& path) {
  std::error_code ec;
  // The error_code overload returns false instead of throwing when the path cannot be examined.
  if (path.empty() || !std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  // The file is not opened here: argb stays empty, and width and height keep their default of 16
  // whatever the image's real size.
  Picture p;
  p.source = path;
  return p;
}

std::string css_color(long vb_color) {
  // The mask keeps the low 32 bits, so a system colour held as a negative number works too:
  // -2147483633 becomes 0x8000000f, the button face.
  unsigned long c = static_cast<unsigned long>(vb_color) & 0xffffffffUL;
  if (c & 0x80000000UL) {
    switch (c & 0xff) {  // the system colours the controls name
      case 0x0f:
        return "#d4d0c8";  // button face
      case 0x12:
        return "#000000";  // button text
      case 0x11:
        return "#808080";  // dimmed text
      case 0x05:
        return "#ffffff";  // window
      case 0x08:
        return "#000000";  // window text
      default:
        return "#808080";
    }
  }
  char buf[8];
  // Red is the lowest byte of a VB colour, so the bytes are written in reverse: 0x00ff8040 becomes
  // "#4080ff". The buffer holds exactly the seven characters and the null.
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", unsigned(c & 0xff), unsigned((c >> 8) & 0xff),
                unsigned((c >> 16) & 0xff));
  return buf;
}

}  // namespace ui
