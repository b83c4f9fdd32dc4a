// The tab control: positioned tabs with key, caption and enabled flag, one selected; Click
// is raised only by the person's clicks, never by code selecting a tab.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

struct Tab {
  std::string key;
  std::string caption;
  bool enabled = true;
};

class TabControl : public Widget {
 public:
  TabControl();  // one designer tab, selected
  TabControl(const TabControl&) = delete;
  TabControl& operator=(const TabControl&) = delete;

  std::function<void()> Click;
  ui::Font font_selected_tab;  // FontSelectedTab; the tabs' font is the widget's `font`
  bool Visible = true;
  int Left = 0, Top = 0, Width = 6000, Height = 375;  // twips

  // Inserts at 1-based pos (count + 1 appends); false when pos is outside that range.
  bool tabs_add(int pos, std::string key, std::string caption);
  bool tabs_remove(int pos);
  int tabs_count() const { return static_cast<int>(tabs_.size()); }
  Tab& tab(int pos);  // 1-based; throws std::out_of_range
  const std::vector<Tab>& tabs() const { return tabs_; }
  bool selected(int pos) const { return pos == selected_; }

  int selected_tab() const { return selected_; }  // 0 when there is none
  void set_selected_tab(int pos);                 // by code: no Click

  // A click on tab pos: selects it and raises Click; a disabled tab ignores the click.
  bool user_click(int pos);

 private:
  std::vector<Tab> tabs_;
  int selected_ = 0;
};

}  // namespace ui
