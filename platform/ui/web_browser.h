// The web browser control and the picture box: what the page wizard sets on them.
#pragma once

#include <string>

#include "platform/ui/picture.h"
#include "platform/ui/widget.h"

namespace ui {

class WebBrowser : public Widget {
 public:
  WebBrowser() : Widget("WebBrowser") {}
  WebBrowser(const WebBrowser&) = delete;
  WebBrowser& operator=(const WebBrowser&) = delete;
  bool Visible = true;
  int Left = 0, Top = 0, Width = 6000, Height = 4000;  // twips
  void Navigate(std::string url) { location_ = std::move(url); }
  const std::string& location() const { return location_; }

 private:
  std::string location_;
};

class PictureBox : public Widget {
 public:
  PictureBox() : Widget("PictureBox") {}
  PictureBox(const PictureBox&) = delete;
  PictureBox& operator=(const PictureBox&) = delete;
  bool Visible = true;
  int Left = 0, Top = 0, Width = 480, Height = 480;  // twips
  Picture picture;                                   // Picture = LoadPicture(path)
};

}  // namespace ui
