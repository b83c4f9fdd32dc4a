// Pictures of the widget models: 16x16 pictures drawn here, or a picture loaded from a file.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct Picture {
  int width = 16;
  int height = 16;
  std::vector<uint32_t> argb;  // row by row; empty for a picture known by its file alone
  std::string source;          // the file it was loaded from, or the name it was drawn as

  // A 16x16 picture of our own drawing: a frame and a glyph in a colour derived from the
  // number, so that every number looks different and the same number always alike.
  static Picture drawn(int number, std::string name = "");
  // A 16x16 picture drawn as 16 rows of up to 16 characters, each a colour (0xAARRGGBB) of
  // `palette`; a character the palette lacks, and the rest of a short row, is clear.
  static Picture from_rows(std::string name, const std::array<const char*, 16>& rows,
                           std::initializer_list<std::pair<char, uint32_t>> palette);
  // The picture as a small SVG (pixel runs as rectangles), for the front-end.
  std::string svg() const;
};

// LoadPicture(path): nothing when the file does not exist or is not a file.
std::optional<Picture> load_picture(const std::string& path);

// A VB colour (0x00BBGGRR; system colours 0x80000000 + index) as "#rrggbb".
std::string css_color(long vb_color);

}  // namespace ui
