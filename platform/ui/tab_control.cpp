// The tab control's tab collection and selection.
#include "platform/ui/tab_control.h"

#include <stdexcept>

namespace ui {

TabControl::TabControl() : Widget("ActiveTabs"), tabs_{{"Tab1", "Tab1", true}}, selected_(1) {
  font_member("FontSelectedTab", font_selected_tab);
  field("Visible", Visible);
  field("Left", Left);
  field("Top", Top);
  field("Width", Width);
  field("Height", Height);
}

bool TabControl::tabs_add(int pos, std::string key, std::string caption) {
  if (pos < 1 || pos > tabs_count() + 1) return false;
  tabs_.insert(tabs_.begin() + (pos - 1), Tab{std::move(key), std::move(caption), true});
  // With tab 2 selected, an insert at 1 or 2 moves the selection to 3, while an insert at 3 leaves
  // it at 2.
  if (selected_ >= pos) ++selected_;  // the selection stays on its tab
  // The first tab added to an empty control becomes the selected one.
  if (selected_ == 0) selected_ = 1;
  return true;
}

bool TabControl::tabs_remove(int pos) {
  if (pos < 1 || pos > tabs_count()) return false;
  tabs_.erase(tabs_.begin() + (pos - 1));
  // Removing a tab before the selected one moves the index down with it. Removing the selected tab
  // selects the one that follows, or the previous one if it was last; removing the only tab leaves
  // 0.
  if (selected_ > pos || selected_ > tabs_count()) --selected_;
  if (selected_ == 0 && !tabs_.empty()) selected_ = 1;
  return true;
}

Tab& TabControl::tab(int pos) {
  if (pos < 1 || pos > tabs_count()) throw std::out_of_range("tab " + std::to_string(pos));
  return tabs_[pos - 1];
}

void TabControl::set_selected_tab(int pos) {
  // A position out of range leaves the selection as it was. Unlike user_click, this also selects a
  // disabled tab.
  if (pos >= 1 && pos <= tabs_count()) selected_ = pos;
}

bool TabControl::user_click(int pos) {
  if (pos < 1 || pos > tabs_count() || !tabs_[pos - 1].enabled) return false;
  // Set before Click so that the handler sees the new tab. A click on the tab already selected
  // raises Click again.
  selected_ = pos;
  if (Click) Click();
  return true;
}

}  // namespace ui
