// The custom-error source dialog: the page for an error comes from an HTML
// file (browsed for) or from a URL, and the error may be logged. The opener
// sets the browser's title and extensions, shows it and reads the results.
//
//   sites::frmError dialog(g);
//   dialog.mDialogTitle = "HTML file";
//   dialog.mExtensions = "htm,html";
//   dialog.Show();
//   if (dialog.mConfirmed) use(dialog.mSourceFile, dialog.mSourceText);
#pragma once
#include <string>

#include "common/globals.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/form.h"

namespace sites {

class frmError {
 public:
  explicit frmError(common::Globals& g);
  frmError(const frmError&) = delete;
  frmError& operator=(const frmError&) = delete;

  std::string mDialogTitle;  // in: the file browser's title
  std::string mExtensions;   // in: "htm,html"
  std::string mSourceFile;   // out: the chosen file
  std::string mSourceText;   // out: the entered URL
  bool mConfirmed = false;   // out: OK closed it

  // Shows the dialog modally until OK or Cancel hides it; false when nobody
  // could answer it.
  bool Show() { return form_.ShowModal(); }
  ui::Form& form() { return form_; }
  ui::OpenFileDialog& CommonDialog1() { return commonDialog_; }

  // The chosen file's full name, "" when none was chosen.
  std::string BrowseForFile(const std::string& sTitle, const std::string& sExtensions);
  bool IsValidSourceFile(const std::string& sPath) const;
  bool IsValidSourceText(const std::string& sText) const { return !sText.empty(); }

 private:
  void Form_Load();
  void optType_Click(int index);
  void cmdBrowse_Click();
  void cmdOK_Click();
  void cmdCancel_Click();
  bool option_selected(int index) const;

  common::Globals& g_;
  ui::Form form_{"frmError"};
  ui::FormControl& frame_;
  ui::FormControl* optType_[2];
  ui::FormControl* txtSource_[2];
  ui::FormControl& cmdBrowse_;
  ui::FormControl& chkAction_;
  ui::FormControl& cmdOK_;
  ui::FormControl& cmdCancel_;
  ui::OpenFileDialog commonDialog_;
};

// The browser's filter for a comma-separated extension list:
// "(*.htm)|*.htm|(*.html)|*.html" for "htm,html".
std::string extension_filter(const std::string& extensions);

}  // namespace sites
