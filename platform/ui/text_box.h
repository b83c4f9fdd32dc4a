// A text box on a control's own surface (Text, Visible and its place in twips, by name too). A
// control that lays one over a cell of its grid says which: the front-end shows the text in that
// cell, wherever it draws the grid.
#pragma once
#include <optional>
#include <string>

#include "platform/ui/widget.h"

namespace ui {

class TextBox : public Widget {
 public:
  TextBox();

  std::string Text;
  bool Visible = true;
  int Left = 0, Top = 0, Width = 1200, Height = 300;  // twips

  struct Cell {
    std::string grid;  // the grid's name
    int row = 0;       // as the grid numbers rows (-1 the add-new line)
    int col = 0;       // 1-based
  };
  std::optional<Cell> over;
};

}  // namespace ui
