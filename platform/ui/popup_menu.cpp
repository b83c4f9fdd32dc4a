// Popup menus and the person's choice.
#include "platform/ui/popup_menu.h"

namespace ui {

// The reference points into a vector, so it holds only until the next add().
MenuItem& PopupMenu::add(std::string name, std::string caption) {
  items_.push_back(MenuItem{std::move(name), std::move(caption)});
  return items_.back();
}

MenuItem* PopupMenu::item(const std::string& name) {
  for (auto& i : items_)
    if (i.name == name) return &i;
  return nullptr;
}

std::string PopupMenu::show() {
  // Must be set before run_modal: a presenter that loops on waiting() would otherwise take the
  // menu as already closed.
  open_ = true;
  // Keeps a cancelled menu from returning the choice of an earlier show().
  chosen_.clear();
  run_modal(*this);
  open_ = false;
  return chosen_;
}

bool PopupMenu::answer(const Reply& a, std::string& error) {
  if (a.verb == "cancel") {
    open_ = false;
    return true;
  }
  if (a.verb != "menu") {
    error = "a popup menu is open; it takes \"menu <caption>\" or \"cancel\"";
    return false;
  }
  // The first item whose caption or name matches decides. If it is hidden or disabled the answer
  // is refused, the menu stays open, and later items with the same caption are not tried.
  for (auto& i : items_) {
    if (i.caption != a.arg && i.name != a.arg) continue;
    if (!i.visible || !i.enabled) {
      error = "menu item \"" + a.arg + "\" is not available";
      return false;
    }
    chosen_ = i.name;
    if (i.Click) i.Click();  // while the menu is still open
    open_ = false;
    return true;
  }
  error = "no menu item \"" + a.arg + "\"";
  return false;
}

}  // namespace ui
