// The tab strip: captioned tabs, one selected item, Click on the person's choice.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

// Positions are 1-based throughout. selected_ is 0 only while there are no tabs: the first
// tabs_add sets it to 1, and the setters accept nothing outside 1 to tabs_count().
class TabStrip : public Widget {
 public:
  TabStrip();
  TabStrip(const TabStrip&) = delete;
  TabStrip& operator=(const TabStrip&) = delete;
  std::function<void()> Click;
  bool Visible = true;
  int Left = 0, Top = 0, Width = 6000, Height = 375;  // twips

  void tabs_add(std::string caption) {
    captions_.push_back(std::move(caption));
    if (selected_ == 0) selected_ = 1;
  }
  int tabs_count() const { return static_cast<int>(captions_.size()); }
  std::string& tab_caption(int i);  // Tabs(i).Caption, 1-based; throws std::out_of_range
  const std::vector<std::string>& captions() const { return captions_; }
  int selected_index() const { return selected_; }
  std::string selected_caption() const {
    // The check for 0 keeps an empty strip from reading captions_ at index -1.
    return selected_ ? captions_[selected_ - 1] : "";
  }  // SelectedItem.Caption
  // Selection by code: an index out of range is ignored and Click is not raised, unlike in
  // user_click.
  void set_selected(int i) {
    if (i >= 1 && i <= tabs_count()) selected_ = i;
  }
  bool user_click(int i);

 private:
  std::vector<std::string> captions_;
  int selected_ = 0;
};

}  // namespace ui
