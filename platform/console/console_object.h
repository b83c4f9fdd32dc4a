// The full console object that vg-console hands to a control: the core of host_object.h
// (debug log, configuration values, recorded writes) and the rest of the console: the
// outline tree with all its members, the detail pane, the tool bar, the screen's mouse
// pointer, the console form and the status label. The session (session.h) drives the
// control; this object only answers it.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console/host_object.h"
#include "platform/console/outline_tree.h"
#include "platform/dispatch/member_table.h"
#include "platform/ui/image_list.h"

namespace console {

struct ToolState {
  std::string id;
  int image = 0;
  int image2 = 0;
  bool enabled = true;
  bool checked = false;
  bool text_only = false;  // first met in EnableTool or a tool list: no picture
};

class Console : public ConsoleHost {
 public:
  static constexpr int kBusyPointer = 11;
  static constexpr int kTwipsPerPixel = 15;
  static constexpr int kHostImages = 31;
  // The console's own pictures at the end of its list (the toggles' 29 to 31 among them).
  static constexpr int kExportPicture = kHostImages - 3;

  explicit Console(HostConfig config);
  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  void log(std::string_view text);  // one entry in the debug log, also kept for the front-end
  const std::vector<std::string>& log_tail() const { return log_tail_; }

  // The tool with this id; one not yet on the bar is appended without a picture.
  ToolState& tool(const std::string& id);
  const std::vector<ToolState>& tools() const { return tools_; }
  const ToolState* find_tool(const std::string& id) const;

  OutlineTree& tree() { return tree_; }
  // What the control wrote to the console's properties, in name order.
  std::map<std::string, dispatch::Variant> written_properties() const;
  int use_outline() const { return use_outline_; }
  int use_detail() const { return use_detail_; }
  const std::string& detail_file() const { return detail_file_; }
  bool busy() const { return screen_pointer_ == kBusyPointer || form_pointer_ == kBusyPointer; }
  const std::string& status() const { return status_; }
  int repaints() const { return repaints_; }
  // Counts every change a front-end shows, so that it knows when to draw again.
  unsigned revision() const { return revision_; }
  void touch() { ++revision_; }

  // The objects handed to the control at start-up.
  dispatch::ObjectRef form() const { return form_; }
  std::shared_ptr<ui::ImageList> image_list() const { return images_; }
  dispatch::ObjectRef status_label() const { return status_label_; }

 private:
  void define_members();
  std::vector<std::string> log_tail_;
  std::vector<ToolState> tools_;
  OutlineTree tree_;
  int use_outline_ = -1;
  int use_detail_ = -1;
  std::string detail_file_;
  int screen_pointer_ = 0;
  int form_pointer_ = 0;
  std::string status_;
  int repaints_ = 0;
  unsigned revision_ = 0;
  dispatch::ObjectRef detail_, screen_, form_, status_label_;
  std::shared_ptr<ui::ImageList> images_;
};

}  // namespace console
