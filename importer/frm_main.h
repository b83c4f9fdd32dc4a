// The importer's dialog "Import Policies": the old and the new policies
// folder, each with a Browse button that opens the folder dialog, and
// Import / Close.
//
//   importer::frmMain dialog(ctx.g, ctx.sourcePolicies, ctx.destPolicies);
//   dialog.Show();
//   if (dialog.m_bOk) use(dialog.source(), dialog.destination());
#pragma once
#include <string>

#include "common/globals.h"
#include "platform/ui/form.h"

namespace importer {

// The message of a source folder that is not a policies folder: what was
// chosen and what is expected.
std::string invalid_source_text(const std::string& folder);

class frmMain {
 public:
  frmMain(common::Globals& g, std::string source, std::string destination);
  frmMain(const frmMain&) = delete;
  frmMain& operator=(const frmMain&) = delete;

  // Loads and shows the dialog until Import or Close; false when nobody answered.
  bool Show();
  ui::Form& form() { return form_; }
  std::string source() const { return txtSourceFolder_->Text; }
  std::string destination() const { return txtDestFolder_->Text; }

  bool m_bOk = false;

  // The folder dialog: the chosen folder, or "" when cancelled.
  std::string GetNewFolder(const std::string& current, const std::string& title);

 private:
  void Form_Load();
  void cmdBrowse1_Click();
  void cmdBrowse2_Click();
  void enable_import();

  common::Globals& g_;
  std::string source_, destination_;
  ui::Form form_{"frmMain"};
  ui::FormControl* txtSourceFolder_;
  ui::FormControl* txtDestFolder_;
  ui::FormControl* cmdImport_;
};

}  // namespace importer
