// Popup menus: items with caption, enabled, visible and tag. Showing one is synchronous:
// the chosen item's Click runs while the menu is open, before `show` returns.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/ui/modal.h"

namespace ui {

struct MenuItem {
  std::string name;  // e.g. "mnuSecureSite"
  std::string caption;
  bool enabled = true;
  bool visible = true;
  std::string tag;
  std::function<void()> Click;
};

class PopupMenu : public Modal {
 public:
  explicit PopupMenu(std::string name = "") : name_(std::move(name)) {}
  MenuItem& add(std::string name, std::string caption);
  MenuItem* item(const std::string& name);  // by name, exact; null when absent
  const std::vector<MenuItem>& items() const { return items_; }
  const std::string& name() const { return name_; }

  // Shows the menu at the mouse; returns the chosen item's name, "" when none was chosen.
  std::string show();

  const char* kind() const override { return "menu"; }
  bool waiting() const override { return open_; }
  // "menu <caption or name>" chooses an enabled, visible item; "cancel" closes the menu.
  bool answer(const Reply& a, std::string& error) override;
  void dismiss() override { open_ = false; }

 private:
  std::string name_;
  std::vector<MenuItem> items_;
  bool open_ = false;
  std::string chosen_;
};

}  // namespace ui
