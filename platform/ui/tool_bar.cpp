// A control's own tool bar and its popup menus.
#include "platform/ui/tool_bar.h"

#include "platform/ui/popup_menu.h"

namespace ui {

// A new tool starts enabled. Duplicate ids aren't refused, but tool() finds only the first.
Tool& ToolBar::tools_add(std::string id, std::string caption, int picture) {
  tools_.push_back(Tool{std::move(id), std::move(caption), picture, true});
  return tools_.back();
}

Tool* ToolBar::tool(const std::string& id) {
  for (auto& t : tools_)
    if (t.id == id) return &t;
  return nullptr;
}

// Replaces an earlier list under the same id. Tool ids are looked up when the popup opens, so
// tools may be added later.
void ToolBar::popup_define(std::string popup_id, std::vector<std::string> tool_ids) {
  popups_[std::move(popup_id)] = std::move(tool_ids);
}

bool ToolBar::ShowPopup(const std::string& popup_id) {
  auto it = popups_.find(popup_id);
  if (it == popups_.end()) return false;
  PopupMenu menu(popup_id);
  for (const auto& id : it->second) {
    Tool* t = tool(id);
    if (!t) continue;
    MenuItem& item = menu.add(t->id, t->caption.empty() ? t->id : t->caption);
    // Read at each opening, so a tool disabled since the last one shows as disabled.
    item.enabled = t->enabled;
    item.Click = [this, id] {
      if (ToolClick) ToolClick(id);
    };
  }
  menu.show();
  // True means the popup was defined, not that something was chosen.
  return true;
}

bool ToolBar::user_click(const std::string& id) {
  Tool* t = tool(id);
  if (!t || !t->enabled) return false;
  if (ToolClick) ToolClick(id);
  return true;
}

}  // namespace ui
