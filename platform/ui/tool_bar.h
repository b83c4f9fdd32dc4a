// A control's own tool bar: tools by id (enabled, caption, picture) and popup menus made of
// those tools; a chosen tool raises ToolClick with its id.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/ui/widget.h"

namespace ui {

struct Tool {
  std::string id;
  std::string caption;
  int picture = 0;  // index into the image list, 0 = none
  bool enabled = true;
};

class ToolBar : public Widget {
 public:
  ToolBar() : Widget("SSActiveToolBars") {}
  ToolBar(const ToolBar&) = delete;
  ToolBar& operator=(const ToolBar&) = delete;
  std::function<void(const std::string& id)> ToolClick;

  Tool& tools_add(std::string id, std::string caption, int picture = 0);
  Tool* tool(const std::string& id);  // Tools(id); ids compare exactly; null when absent
  const std::vector<Tool>& tools() const { return tools_; }
  void popup_define(std::string popup_id, std::vector<std::string> tool_ids);
  // ShowPopup: the popup's tools as a menu at the mouse; the choice raises ToolClick before
  // this returns. False for an unknown popup.
  bool ShowPopup(const std::string& popup_id);
  bool user_click(const std::string& id);  // a click on an enabled tool of the bar

 private:
  std::vector<Tool> tools_;
  std::map<std::string, std::vector<std::string>> popups_;
};

}  // namespace ui
