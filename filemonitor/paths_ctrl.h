// PathsCtrl, the file-monitor manager control: the console methods, its tab
// strip, two grids with hint boxes, its popup tool bar and open-file dialog,
// the arm, disarm and delete commands, and the grid and browse events.
#pragma once
#include <memory>
#include <string>

#include "filemonitor/state.h"
#include "filemonitor/verify.h"
#include "platform/dispatch/member_table.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/tab_strip.h"
#include "platform/ui/text_box.h"
#include "platform/ui/tool_bar.h"
#include "platform/ui/widget.h"

namespace fmon {

inline constexpr const char* PROG_ID = "Norvane_QMV.PathsCtrl";
inline constexpr const char* RESOURCE_PREFIX = "VGRD_QMV_RS";

class PathsCtrl : public ui::Widget {
 public:
  // `libraryFolder`: the folder the control library was loaded from (qmv.ini lies there).
  explicit PathsCtrl(std::string libraryFolder);

  // Child controls, for the host's front-end and tests.
  std::shared_ptr<ui::TabStrip> tabSectionTabs;
  std::shared_ptr<ui::Grid> GridEX1, GridEX2;
  // The hint boxes over the grids' add-new lines.
  std::shared_ptr<ui::TextBox> Text1, Text2;
  std::shared_ptr<ui::ToolBar> SSActiveToolBars1;
  std::shared_ptr<ui::ImageList> imgToolbarImages;
  ui::OpenFileDialog dlgCommonDialog;
  int ScaleWidth = 9000, ScaleHeight = 6000;  // twips

  FmonState& state() { return s_; }

  // Console methods.
  bool init1(const dispatch::Variant& console);
  bool init2();
  bool init3(const dispatch::Variant& form, const dispatch::Variant& imageList);
  bool LoadData();
  bool Cleanup();
  std::string GetDisabledTools();
  bool ProcessToolCommand(const std::string& toolId);
  void UpdateToolBarAndMenu();
  void UpdateToolBarAndMenu_Delete();

  // 6.117 helpers.
  static std::string UnqualifyPath(const std::string& path);
  std::string BrowseForFolderByPath(const std::string& start);
  std::string ShowOpenFileDialog(const std::string& title, const std::string& filter, std::string& path);
  void tab_click();
  void resize();

 private:
  void register_members();
  void register_grid_events();
  template <class Step>
  void step(int code, Step&& body);
  bool LoadLanguageResources();
  bool LoadDefaultResources();
  void initGrids();
  void InitContextMenu();
  void InitText();
  void RegisterToolImages(const dispatch::ObjectRef& imageList);
  void EnableTool(const std::string& id, bool enabled);
  bool file_tab_shown() const;
  void set_pointer(int pointer);
  void ArmQMV();
  void DisarmQMV();
  void DeleteItem();
  template <class Coll>
  void delete_entry(ui::Grid& grid, Coll& list, const char* logText);
  void validate_row(ui::Grid& grid, bool isFolder, bool& cancel);
  void folder_button();
  void file_button();

  std::string libraryFolder_;
  FmonState s_;
  Verifier verify_{s_};
};

}  // namespace fmon
