// The policy-export dialog: a folder is chosen and a policy file copied into
// it as the hand-off file another installation takes over; the folder is
// remembered in the registry. The opener sets the file to copy.
//
//   sites::frmExportPolicy dialog(g, ask);   // ask: the folder prompt (GNF)
//   dialog.mSourcePolicyFile = g.gWeb0Ini;
//   dialog.Show();
#pragma once
#include <functional>
#include <string>

#include "common/globals.h"
#include "platform/ui/form.h"

namespace sites {

// The text-and-folder prompt: the chosen folder, "" after Cancel.
using FolderPrompt = std::function<std::string(const std::string& start, const std::string& caption)>;

class frmExportPolicy {
 public:
  frmExportPolicy(common::Globals& g, FolderPrompt prompt);
  frmExportPolicy(const frmExportPolicy&) = delete;
  frmExportPolicy& operator=(const frmExportPolicy&) = delete;

  std::string mSourcePolicyFile;  // in: the file to copy
  std::string mExportFolder;      // the remembered, then browsed, then exported-to folder

  bool Show() { return form_.ShowModal(); }
  ui::Form& form() { return form_; }

 private:
  void Form_Load();
  void cmdBrowse_Click();
  void cmdExport_Click();
  // The export folder exists, created on the person's word; false ends the click.
  bool ensure_folder(const std::string& folder);

  common::Globals& g_;
  FolderPrompt prompt_;
  ui::Form form_{"frmExportPolicy"};
  ui::FormControl& frame_;
  ui::FormControl& txtExportPath_;
  ui::FormControl& cmdBrowse_;
  ui::FormControl& cmdExport_;
  ui::FormControl& cmdCancel_;
};

}  // namespace sites
