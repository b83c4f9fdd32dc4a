// ManageSites, the site policy manager control: the console's members, its
// section tabs and policy grid, the outline of sites and folders, and the
// state it keeps between the console's calls. Each job lives in a file of
// its own (startup, outline, section_tabs, grid_display, tools, ...).
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "common/console_host_context.h"
#include "common/globals.h"
#include "platform/dispatch/member_table.h"
#include "platform/ui/grid.h"
#include "platform/ui/image_list.h"
#include "platform/ui/popup_menu.h"
#include "platform/ui/tab_control.h"
#include "platform/ui/widget.h"
#include "policy/grid_layout.h"
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy {
struct SaveResult;
}

namespace sites {

inline constexpr const char* PROG_ID = "VGRD_Sites.ManageSites";
inline constexpr const char* FACTORY_SYMBOL = "VG_CreateManageSites";

// Tool ids shared with the console.
inline constexpr const char* TOOL_ARM = "ID_VGRD_Arm";
inline constexpr const char* TOOL_DISARM = "ID_VGRD_DisArm";
inline constexpr const char* TOOL_APPLY = "ID_VGRD_ApplyChanges";
inline constexpr const char* TOOL_ADD = "ID_VGRD_AddNewItem";
inline constexpr const char* TOOL_DELETE = "ID_VGRD_DeleteItem";
inline constexpr const char* TOOL_SHORTCUT = "ID_VGRD_ShortCut";
inline constexpr const char* TOOL_EXPORT = "ID_VGRD_ExportPolicy";

// Composite texts (node keys, change records) are joined by DEL; a grid row
// travels as its INI key and cells joined by NUL.
inline constexpr char DEL = '\x7f';
inline constexpr char NUL = '\0';

// The control's pictures: tool pictures first (8), then the outline's.
inline constexpr int OWN_TOOL_PICTURES = 8;

// A grid row as the row store keeps it: key, NUL, cell 2, NUL, ..., cell n.
std::string row_text(const policy::Row& row);
policy::Row row_of_text(const std::string& text);

class ManageSites : public ui::Widget {
 public:
  ManageSites();
  ~ManageSites() override;

  // Child controls, for the console's front-end and tests.
  std::shared_ptr<ui::TabControl> tabSectionTabs;
  std::shared_ptr<ui::Grid> grid;
  std::shared_ptr<ui::ImageList> imgToolbarImages;
  std::shared_ptr<ui::ImageList> ImageList1;
  int ScaleWidth = 9000, ScaleHeight = 6000;  // twips
  static constexpr int kTwipsPerPixel = 15;

  common::Globals& globals() { return g_; }
  policy::PolicyStore* store() { return store_.get(); }
  const policy::Template* settings_template() const { return mTemplateDoc.get(); }

  // Console methods: start-up and shut-down.
  std::string GetTitle();
  bool HasOEMResource() const { return oemFlag_; }
  bool init1(const dispatch::Variant& console);
  bool init2();
  bool init3(const dispatch::Variant& form, const dispatch::Variant& imageList);
  bool LoadData(const dispatch::Variant& statusLabel);
  bool FinalizeLoad() { return true; }
  bool Cleanup();
  bool DisableComponent();
  std::string GetHostName() const { return g_.gComputerName; }
  dispatch::Variant GetOutlineImageList(int16_t index);
  void Layout();

  // Outline of sites and folders.
  void ProcessExpandTree(int16_t index, const dispatch::ObjectRef& node);
  void ProcessTreeEvent(int16_t index, const dispatch::ObjectRef& node);
  void SelectAndDisplaySite(const std::string& webId, const std::string& url);
  bool AddFolders(const std::string& path, const std::string& parentKey);

  // Section tabs.
  void FillSectionTabs();
  void UpdateTabs();
  void tabSectionTabs_Click();
  void SelectCurrentTab();
  void LoadNewSection(int16_t index);
  bool SelectGrid(int16_t index);
  int16_t GetTabIndex(const std::string& caption);

  // Policy display: the row store and the grid's read and format events.
  void grid_UnboundReadData(int row, ui::RowValues& values);
  void grid_RowFormat(ui::RowBuffer& buffer);
  // The grid columns, value lists and tags of a section's layout.
  void ApplyGridLayout(const policy::GridLayout& layout);
  // Fills the row store from the store's grid rows (after a section load).
  void FillRowStore();
  // Copies the row store back into the store's grid rows (before UpdateSection).
  void SyncRowsToStore();
  // UpdateSection for a tab, only while the shown section is that tab's.
  void UpdateShownSection(int16_t tab);
  // The row store's text and mark of a grid row; "" (nothing added) when absent.
  std::string StoredRow(int row);
  std::string StoredMark(int row);
  bool HasMark(int row);

  // Saves the shown node: the shown section copied back, then its pending
  // edits written. A file that could not be written is reported as
  // `tag`:err:file, the shown node is selected in the tree again, the edits
  // stay pending, and the result is false.
  bool SaveShownNode(const char* tag);
  // Selects the shown node (gCurrentWebID, gCurrentURL) in the console's tree.
  void ReselectShownNode();

  // Policy level of the global policy file.
  void UpgradePolicyLevel();

  // Tools, commands and section rights.
  bool HasToolbar() const { return true; }
  std::string GetDisabledTools();
  std::string GetCheckedTools();
  std::string GetGlobalCommands() const { return ""; }
  bool ProcessToolCommand(const std::string& toolId);
  void EnableTool(const std::string& toolId, bool enabled);
  bool AddNewItem();
  bool DeleteItem();
  void EnableForAddAndDelete(const std::string& section);
  void GetStateForAddAndDelete(const std::string& section, bool& deleteAllowed, bool& addAllowed);
  bool DisplayDetailInfo(const std::string& section);
  dispatch::Variant GetNextKey(const std::string& section);
  // The Delete tool from the current row's mark, else from the section's rights.
  void SetDeleteToolFromRow();

  // Grid editing and add mode.
  void grid_UnboundUpdate(int row, const ui::RowValues& values);
  void grid_UnboundAddNew(const ui::RowValues& values);
  void grid_ValidateRow(bool& cancel);
  void grid_SelectionChange();
  void grid_CellChanged(int col);
  void grid_AfterEditWebApp();
  void grid_ColButtonClick(int col);
  void grid_CommitEdit();
  void EnterAddMode();
  void ExitAddMode();
  dispatch::Variant RemoveAttributes(const std::string& iniKey);
  bool RowValueExists(int col, const std::string& value);
  std::string GetIniKey(bool newKey, const std::string& oldKey, const std::string& value);

  // Web-application presets.
  bool IsFPSEEnabled();
  bool CheckFPSEPreset(int16_t newState);
  bool IsOWAEnabled();
  bool CheckOWAPreset(int16_t newState);
  bool CheckOWABuffers();

  // Arming, disarming and applying.
  void ArmVeyrguard();
  bool IsFilterArmed(int16_t& retry, int16_t& pause);
  void DisArmVeyrguard();
  void ApplyChangesAndRefreshFilter(bool displayMessage);

  // Policy hand-off and export.
  void ProcessNewSettings(bool saveCurrent, bool reloadSettings);
  // What failed to be saved and was not saved later: the edits of a failed
  // Apply (or node change), a received policy whose merge failed, the
  // install root start-up could not record. One line each, "" when
  // everything was saved. The console asks it when the control ends.
  std::string UnsavedFailure() const;
  bool ExportPolicy();

  // Outline switches: secured sites, RFC and file-existence checking.
  void ProcessRightClick(int16_t index, int16_t button, int16_t shift, float x, float y);
  void mnuSecureSite_Click();
  void EnableVFEChecking(const std::string& urlInfo);
  // The outline's popup menu: one entry, mnuSecureSite, whose Tag carries the action.
  std::shared_ptr<ui::PopupMenu> mnuSecurePopup;

  // Members named as the control's own state.
  std::unique_ptr<policy::Template> mTemplateDoc;
  std::string mOwnerStyle;
  std::string mInheritedStyle;
  bool mSettingsChanged = false;
  bool mGridReady = false;
  bool mAddMode = false;
  bool mPickingFolder = false;
  bool mRowRefused = false;
  std::string mNewRowKey;
  int16_t mKeyColumn = 0;
  std::string mCurrentSectionKey;

 private:
  void register_members();
  void register_editing_members();
  void register_handoff_members();
  void register_switch_members();
  void register_grid_events();
  // Runs one step under the control's error handler: `tag`:err:description.
  template <class Step>
  void step(const char* tag, Step&& body);
  void log(std::string_view text) { g_.log(text); }
  bool has_console() const { return hostContext_.console() != nullptr; }
  const dispatch::ObjectRef& console() const { return hostContext_.console(); }
  bool LoadImages(const dispatch::ObjectRef& imageList);
  void status(int number);
  bool load_steps();
  // Fills the store's hooks: propagation to child URL policies, the
  // web-application presets and the folder prompt (the folder dialog).
  void install_store_hooks();
  // The tree operations on the console's Outline.
  void add_node(int16_t index, const std::string& relative, const std::string& key, const std::string& tag,
                const std::string& text, int16_t image);
  // Switches written to the policy files: Apply is enabled and the control has unsaved changes.
  void switch_written();
  // The number of rows in the row store.
  int row_store_count();
  // The section of the shown tab; "" outside 1..gTabCount.
  std::string shown_section();
  // The shown tab exists and is enabled.
  bool shown_tab_enabled();
  // The add and delete tools' states on the shown tab, for `section`'s rights.
  void RowToolStates(const std::string& section, bool& deleteAllowed, bool& addAllowed);
  // Ends a pending row edit before a tab or node switch: commits it, or drops
  // an add-new row that could not be stored. False when a row was refused.
  bool end_row_edit();
  // Add mode ends without a stored row: the new row's mark and reserved key go.
  void forget_new_row();
  // The person's click on a section tab, after the row edit it ends.
  void section_tab_clicked();
  // Saves the shown node for Apply and Arm (UpdateSection, the save, the
  // reload); false after reporting with `tag` (logged only without
  // `displayMessage`) when a file could not be written.
  bool save_for_apply(const char* tag, bool displayMessage);
  // A failed save: the tagged line logged, the operator told what happened
  // and what to do (a message box when `displayMessage`), and the edits
  // marked unsaved until a later save writes them.
  void report_failed_save(const char* tag, const policy::SaveResult& saved, bool displayMessage,
                          bool nodeChange);
  void report_failed_merge(const policy::SaveResult& merged);
  // A save that found its new folders listed already (by another console)
  // says so: the first entry is kept (a message box when `displayMessage`).
  void report_listed_folders(const policy::SaveResult& saved, bool displayMessage);
  // What kept a save from writing, in the operator's words.
  std::string failed_save_reason(const policy::SaveResult& saved);
  // The cause the system gave for a file not written (an errno value), as
  // " (no space is left on the disk)"; "" for 0.
  std::string write_cause(int error);
  std::string unsavedEdits_;     // why the pending edits are not saved; "" once saved
  std::string unsavedMerge_;     // why the last received policy is not merged; "" once merged
  std::string unsavedRegistry_;  // why start-up could not record the install root; "" when it did
  void set_mouse_pointer(int pointer);
  bool rowCancelled_ = false;  // the last ValidateRow refused the row
  // The unsaved-changes flag before the row being edited changed: a refused row writes
  // nothing, so it gives the flag back.
  std::optional<bool> changedBeforeRowEdit_;
  // Whether the shown section's value column (3) is a static one, which no row makes editable.
  bool value_column_static();
  // Refuses, with a message, a row whose typed values the filter would read otherwise.
  bool RefuseTypedValues(int row);
  std::string staticSection_;
  bool valueColumnStatic_ = false;

  common::Globals g_;
  common::ConsoleHostContext hostContext_{g_};
  std::unique_ptr<policy::PolicyStore> store_;
  dispatch::ObjectRef form_;
  bool oemFlag_ = false;
  int hostPictures_ = 0;  // pictures in the console's image list before ours
};

}  // namespace sites

namespace sites {

template <class Step>
void ManageSites::step(const char* tag, Step&& body) {
  dispatch::DispatchError e = dispatch::attempt(body);
  if (e) log(std::string(tag) + ":err:" + e.description);
}

}  // namespace sites
