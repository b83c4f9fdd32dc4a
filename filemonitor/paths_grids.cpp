// PathsCtrl's grids: columns, row events (read, validate, update, add-new,
// after-update), selection and hint boxes, the popup, the tab switch, the
// layout, and the Path cells' browse buttons.
#include <cmath>

#include "filemonitor/paths_ctrl.h"
#include "filemonitor/policy_file.h"
#include "platform/dispatch/raise.h"

namespace fmon {
namespace {

// Connects the folder grid and the file grid to the entry lists in the shared state. The grids
// hold no data of their own: the read events fetch cells from the lists by 1-based row, the update
// and add-new events store them back, and AfterUpdate writes the policy file. Column numbers tie
// the parts together: 1 is enabled, 2 the path, 3 onwards the flags, so initGrids, the read events
// and the setters must change in step. The rest switches tabs, places the controls and fills Path
// cells from the browse dialogs.
constexpr int CHECK_BOX = 3;  // the column kind of a check box
constexpr int TEXT_CELL = 0;
constexpr int TWIPS_PER_PIXEL = 15;

bool checked(const ui::RowValues& values, int col) { return ui::cell_checked(values.value(col)); }
std::string cell_of(bool value) { return value ? "-1" : "0"; }

void add_check_column(ui::Grid& grid, const std::string& caption, const char* key, int width) {
  ui::GridColumn& column = grid.columns_add(caption, CHECK_BOX, 0, key);
  column.type_code = CHECK_BOX;
  column.width = width;
  column.fixed_width = true;
}

// The cell's button raises ColButtonClick, which leads to folder_button or file_button depending
// on the grid.
void add_path_column(ui::Grid& grid, const std::string& caption) {
  grid.columns_add(caption, TEXT_CELL, 0, "Path").button = true;
}

}  // namespace

// Clears the columns before adding them, so a repeated call does not double them. The order of the
// add calls fixes the column numbers used by the row events.
void PathsCtrl::initGrids() {
  GridEX1->AllowAddNew = true;
  GridEX1->columns_clear();
  add_check_column(*GridEX1, "", "Enabled", 500);
  add_path_column(*GridEX1, s_.res(10));
  const char* folderKeys[] = {"Recursive", "Add", "Remove", "Modify", "Rename"};
  for (int i = 0; i < 5; ++i) add_check_column(*GridEX1, s_.res(11 + i), folderKeys[i], 1200);
  GridEX1->Visible = true;
  GridEX2->AllowAddNew = true;
  GridEX2->columns_clear();
  add_check_column(*GridEX2, "", "Enabled", 500);
  add_path_column(*GridEX2, s_.res(10));
  const char* fileKeys[] = {"Remove", "Modify", "Rename"};
  // Captions start at 13 because files have no Recursive or Add column: text 13 is Remove in both
  // grids, at column 5 for folders (11 + 2) and column 3 here.
  for (int i = 0; i < 3; ++i) add_check_column(*GridEX2, s_.res(13 + i), fileKeys[i], 1200);
  GridEX2->Visible = true;
}

// Checks the row being edited and refuses it through set_pending(false); the cancel argument stays
// untouched. For folders the Recursive box is first copied to the shared state, over which the
// verifier is built, so that state matches this row during the checks.
void PathsCtrl::validate_row(ui::Grid& grid, bool isFolder, bool&) {
  if (isFolder) s_.EditRecursive = ui::cell_checked(grid.value(3));
  std::string path = grid.value(2);
  bool enabled = ui::cell_checked(grid.value(1));
  bool newRow = grid.row() == ui::Grid::kNewRow;
  // Every row must be storable; an enabled or new row must also pass the rules.
  bool ok = verify_.VerifyStorable(path, isFolder, enabled);
  // A disabled existing row skips these rules, so an entry whose path no longer passes them can
  // still be switched off and kept.
  if (ok && (newRow || enabled)) ok = verify_.VerifyPath(path, isFolder);
  if (!ok) grid.set_pending(false);
}

void PathsCtrl::register_grid_events() {
  GridEX1->events.UnboundReadData = [this](int row, ui::RowValues& v) {
    // Rows past the end of the list, or asked for before a load made one, are left unfilled.
    if (!s_.Dirs || s_.Dirs->Count() < row) return;
    const CEventData& e = s_.Dirs->at(row);
    v.set_value(1, cell_of(e.ItemEnabled));
    v.set_value(2, e.path);
    bool flags[] = {e.CheckRecursive, e.CheckAdd, e.CheckRemove, e.CheckModify, e.CheckRename};
    for (int i = 0; i < 5; ++i) v.set_value(3 + i, cell_of(flags[i]));
  };
  GridEX2->events.UnboundReadData = [this](int row, ui::RowValues& v) {
    if (!s_.Files || s_.Files->Count() < row) return;
    const CFileData& e = s_.Files->at(row);
    v.set_value(1, cell_of(e.ItemEnabled));
    v.set_value(2, e.path);
    bool flags[] = {e.CheckRemove, e.CheckModify, e.CheckRename};
    for (int i = 0; i < 3; ++i) v.set_value(3 + i, cell_of(flags[i]));
  };
  GridEX1->events.ValidateRow = [this](bool& cancel) { validate_row(*GridEX1, true, cancel); };
  GridEX2->events.ValidateRow = [this](bool& cancel) { validate_row(*GridEX2, false, cancel); };

  // Reads the columns in the order the folder read event fills them: 3 to 7 are Recursive, Add,
  // Remove, Modify, Rename.
  auto set_folder = [](CEventData& e, const ui::RowValues& v) {
    e.ItemEnabled = checked(v, 1);
    e.path = v.value(2);
    e.CheckRecursive = checked(v, 3);
    e.CheckAdd = checked(v, 4);
    e.CheckRemove = checked(v, 5);
    e.CheckModify = checked(v, 6);
    e.CheckRename = checked(v, 7);
  };
  // In the file grid columns 3 to 5 are Remove, Modify, Rename, so the same number means another
  // flag than in the folder grid.
  auto set_file = [](CFileData& e, const ui::RowValues& v) {
    e.ItemEnabled = checked(v, 1);
    e.path = v.value(2);
    e.CheckRemove = checked(v, 3);
    e.CheckModify = checked(v, 4);
    e.CheckRename = checked(v, 5);
  };
  GridEX1->events.UnboundUpdate = [this, set_folder](int row, const ui::RowValues& v) {
    if (s_.Dirs) set_folder(s_.Dirs->at(row), v);
  };
  GridEX2->events.UnboundUpdate = [this, set_file](int row, const ui::RowValues& v) {
    if (s_.Files) set_file(s_.Files->at(row), v);
  };
  // A new entry that cannot be set up is taken back whole: no empty entry is kept.
  auto add_new = [this](auto& list, ui::Grid& grid, const ui::RowValues& v, const char* adding,
                        const char* added, auto set) {
    s_.log(adding + v.value(2));
    // The outer attempt turns a missing list, a failed Add or a failed setter into one logged
    // error and a cancelled grid row. The inner one exists so that the half-made entry is removed
    // before the error is raised again.
    dispatch::DispatchError e = dispatch::attempt([&] {
      if (!list) dispatch::raise(dispatch::err::ObjectNotSet);
      auto entry = list->Add();
      dispatch::DispatchError setError = dispatch::attempt([&] { set(*entry, v); });
      if (setError) {
        list->RemoveEntry(*entry);
        dispatch::raise(setError);
      }
    });
    if (e) {
      s_.log("ERROR 210 - " + std::to_string(e.number) + " - " + e.description);
      grid.CancelAddNew();
      return;
    }
    UpdateToolBarAndMenu_Delete();
    s_.log(added + v.value(2));
  };
  GridEX1->events.UnboundAddNew = [this, add_new, set_folder](const ui::RowValues& v) {
    add_new(s_.Dirs, *GridEX1, v, "Adding new folder - ", "Folder added - ", set_folder);
  };
  GridEX2->events.UnboundAddNew = [this, add_new, set_file](const ui::RowValues& v) {
    add_new(s_.Files, *GridEX2, v, "Adding new file - ", "File added - ", set_file);
  };
  // Each finished update rewrites the policy file from both lists, not just the changed row;
  // WritePolicy itself declines while no complete load has happened.
  GridEX1->events.AfterUpdate = [this] { WritePolicy(s_); };
  GridEX2->events.AfterUpdate = [this] { WritePolicy(s_); };
  for (ui::Grid* grid : {GridEX1.get(), GridEX2.get()}) {
    grid->events.CellChanged = [grid](int) {
      // A change in an existing row is committed at once. The add-new line waits, since its path
      // and flags are entered one cell at a time.
      if (grid->row() != ui::Grid::kNewRow) grid->Update();
    };
    grid->events.RightClickPopup = [this, grid](int button, int, float x, float y) {
      if (button != 2) return;
      // The mouse position arrives as floating point and is rounded to whole units for the hit
      // test; a result of 0 opens no popup.
      if (grid->HitTest(std::nearbyint(x), std::nearbyint(y)) != 0) SSActiveToolBars1->ShowPopup("ID_Popup");
    };
  }
  // Keeps the edit index and the Recursive flag in the shared state in step with the selected row,
  // then refreshes the delete command, which depends on the selection.
  GridEX1->events.SelectionChange = [this] {
    s_.DirEditIndex = static_cast<int16_t>(GridEX1->row());
    s_.EditRecursive = ui::cell_checked(GridEX1->value(3));
    UpdateToolBarAndMenu_Delete();
  };
  GridEX2->events.SelectionChange = [this] {
    s_.log("2SelectionChange");
    s_.FileEditIndex = static_cast<int16_t>(GridEX2->row());
    UpdateToolBarAndMenu_Delete();
  };
  // The hint covers the Path cell of the add-new line, so it is hidden while that line is the
  // current row and being typed into.
  GridEX1->events.RowChangeHint = [this](int, int) { Text1->Visible = GridEX1->row() != ui::Grid::kNewRow; };
  GridEX2->events.RowChangeHint = [this](int, int) { Text2->Visible = GridEX2->row() != ui::Grid::kNewRow; };
  GridEX1->events.ColButtonClick = [this](int) { folder_button(); };
  GridEX2->events.ColButtonClick = [this](int) { file_button(); };
  SSActiveToolBars1->ToolClick = [this](const std::string& id) {
    if (id == "ID_Delete") DeleteItem();
  };
  tabSectionTabs->Click = [this] { tab_click(); };
}

// Calls Update on the grid being left before hiding it, so an open edit is not left behind in an
// invisible grid. The hint of the shown grid returns only when a numbered row is current, and the
// delete command is refreshed last, for the tab now in front.
void PathsCtrl::tab_click() {
  if (file_tab_shown()) {
    GridEX1->Update();
    GridEX1->Visible = Text1->Visible = false;
    GridEX2->Visible = true;
    if (GridEX2->row() > 0) Text2->Visible = true;
    if (GridEX2->Visible) GridEX2->SetFocus();
  } else {
    GridEX2->Update();
    GridEX1->Visible = true;
    if (GridEX1->row() > 0) Text1->Visible = true;
    GridEX2->Visible = Text2->Visible = false;
    if (GridEX1->Visible) GridEX1->SetFocus();
  }
  UpdateToolBarAndMenu_Delete();
}

// Works in twips and leaves the layout alone when either side is 100 or less, where the
// subtractions below could go negative. At 9000 by 6000 the tab strip is 8955 wide and 375 high;
// the grids start at 300, overlapping it by 75, and are 5700 high, which ends exactly at 6000.
void PathsCtrl::resize() {
  int w = ScaleWidth, h = ScaleHeight;
  if (h <= 100 || w <= 100) return;
  int px = TWIPS_PER_PIXEL;
  tabSectionTabs->Left = px;
  tabSectionTabs->Top = 0;
  tabSectionTabs->Width = w - 3 * px;
  tabSectionTabs->Height = 25 * px;
  for (ui::Grid* grid : {GridEX1.get(), GridEX2.get()}) {
    grid->Top = tabSectionTabs->Top + tabSectionTabs->Height - 5 * px;
    grid->Left = px;
    grid->Width = w - px;
    grid->Height = h - tabSectionTabs->Height + 5 * px;
  }
  for (auto gridAndHint : {std::pair{GridEX1.get(), Text1.get()}, std::pair{GridEX2.get(), Text2.get()}}) {
    // Named copies: a lambda may not capture structured bindings in C++20 as clang reads it.
    ui::Grid* grid = gridAndHint.first;
    auto* text = gridAndHint.second;
    // The hint's place comes from the grid's add-new Path cell, asked for after a refresh. The
    // attempt is per grid, so an error for one leaves the other's hint to be placed as usual.
    dispatch::attempt([&] {
      grid->Refresh();
      ui::Grid::Rect cell = grid->cell_rect(ui::Grid::kNewRow, 2);
      text->Height = cell.height - 3 * px;
      text->Top = grid->Top + cell.top + 2 * px;
      text->Left = grid->Left + cell.left + px;
      text->Width = cell.width - px;
      text->over = ui::TextBox::Cell{grid->name, ui::Grid::kNewRow, 2};
    });
  }
}

// Removes one trailing slash at most: "/data/" becomes "/data", and "/data//" becomes "/data/".
std::string PathsCtrl::UnqualifyPath(const std::string& path) {
  // The root keeps its "/": without it no folder is named.
  if (path.size() > 1 && path.back() == '/') return path.substr(0, path.size() - 1);
  return path;
}

std::string PathsCtrl::BrowseForFolderByPath(const std::string& start) {
  ui::FolderPicker picker;
  picker.title = s_.res(101);
  picker.start = start;
  return picker.pick();
}

// Returns the chosen file, or "" when ShowOpen gives a nonzero result or anything raises inside
// the attempt. The path argument is changed as well: it is cut down to the folder the dialog
// starts in.
std::string PathsCtrl::ShowOpenFileDialog(const std::string& title, const std::string& filter,
                                          std::string& path) {
  std::string chosen;
  dispatch::attempt([&] {
    if (!path.empty()) {
      size_t slash = path.rfind('/');
      // "/etc/passwd" becomes "/etc" and "/passwd" becomes "/", since cutting at position 0 would
      // leave an empty folder. A path without a slash is used as it is.
      if (slash != std::string::npos) path = slash == 0 ? "/" : path.substr(0, slash);
    }
    dlgCommonDialog.FileName = "";
    dlgCommonDialog.InitDir = path;
    dlgCommonDialog.DialogTitle = title;
    dlgCommonDialog.CancelError = true;
    dlgCommonDialog.Flags = ui::OpenFileDialog::kFileMustExist | ui::OpenFileDialog::kHideReadOnly;
    dlgCommonDialog.Filter = filter;
    if (dlgCommonDialog.ShowOpen() == 0) chosen = dlgCommonDialog.FileName;
  });
  return chosen;
}

// The chosen path keeps its case: on this system another case names another file.
void PathsCtrl::folder_button() {
  std::string start = GridEX1->value(2);
  if (start.size() > 1) start = UnqualifyPath(start);
  std::string chosen = BrowseForFolderByPath(start);
  if (!chosen.empty()) GridEX1->set_value(2, chosen);
  // An existing row is committed right after the choice; on the add-new line the path only fills
  // the cell, and the row waits for its own commit.
  if (!chosen.empty() && GridEX1->row() != ui::Grid::kNewRow) GridEX1->Update();
}

// Hands the dialog a local copy of the cell's path, because ShowOpenFileDialog shortens it to a
// folder; the cell changes only when a file was chosen.
void PathsCtrl::file_button() {
  std::string path = GridEX2->value(2);
  std::string chosen = ShowOpenFileDialog(s_.res(102), "*.* (" + s_.res(103) + ")", path);
  if (!chosen.empty()) GridEX2->set_value(2, chosen);
  if (!chosen.empty() && GridEX2->row() != ui::Grid::kNewRow) GridEX2->Update();
}

}  // namespace fmon
