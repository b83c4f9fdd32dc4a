// The web browser control and the picture box: what the page wizard sets on them.
#pragma once

#include <string>

#include "platform/ui/picture.h"

namespace ui {

class WebBrowser {
 public:
  bool Visible = true;
  int Left = 0, Top = 0, Width = 6000, Height = 4000;  // twips
  void Navigate(std::string url) { location_ = std::move(url); }
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

class PictureBox {
 public:
  bool Visible = true;
  int Left = 0, Top = 0, Width = 480, Height = 480;  // twips
  Picture picture;                                   // Picture = LoadPicture(path)
};

}  // namespace ui
