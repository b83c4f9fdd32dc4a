// The folder dialog: a drive list ("/" and the mount points), a folder list,
// a text box with the chosen path and a label with the start path. The
// caller sets the start path and caption, shows it modally and reads back
// whether OK was pressed and the path. The policy importer shows its own
// variant: fixed button captions and no language font.
//
//   common::frmEdit dialog(g);
//   dialog.StartText = current;
//   dialog.DialogCaption = "Select folder";
//   dialog.Show();
//   if (dialog.Accepted) use(dialog.ResultText);
#pragma once
#include <string>
#include <vector>

#include "common/globals.h"
#include "platform/ui/form.h"

namespace common {

class frmEdit {
 public:
  enum class Kind { Console, Importer };
  explicit frmEdit(Globals& g, Kind kind = Kind::Console);
  frmEdit(const frmEdit&) = delete;
  frmEdit& operator=(const frmEdit&) = delete;

  std::string StartText;
  std::string DialogCaption;
  bool Accepted = false;
  std::string ResultText;
  // The same members under the names the policy importer uses.
  std::string& m_default_dir = StartText;
  std::string& m_sTitle = DialogCaption;
  bool& m_bOk = Accepted;
  std::string& m_sFolder = ResultText;

  // Loads (once) and shows the dialog modally until OK or Cancel hides it.
  // False when nobody could answer it (it is then closed as by Cancel).
  bool Show();
  void Unload() { form_.Unload(); }
  ui::Form& form() { return form_; }
  // The entries of the drive list: "/" and then every other mount point.
  static std::vector<std::string> drive_names();

 private:
  void Form_Load();
  void dirList_Change();
  void drvList_Change();
  void cmdOK_Click();
  void cmdCancel_Click();
  // Points the folder list at `path`; false with `error` when it is not a folder.
  bool set_folder(const std::string& path, dispatch::DispatchError& error);

  Globals& g_;
  Kind kind_;
  ui::Form form_{"frmEdit"};
  ui::FormControl& lblText_;
  ui::FormControl& txtText_;
  ui::FormControl& drvList_;
  ui::FormControl& dirList_;
  ui::FormControl& cmdOK_;
  ui::FormControl& cmdCancel_;
  bool SkipDriveChange = false;
  std::string folder_;  // the folder list's path
};

}  // namespace common
