// The importer's dialog and its event handlers.
#include "importer/frm_main.h"

#include <strings.h>

#include "common/frm_edit.h"

namespace importer {
namespace {

// Builds the dialog in its constructor and uses the two text boxes as the store of the chosen
// folders once the form has loaded: Form_Load copies the constructor's arguments into them, and
// source() and destination() read them back. The browse handlers and the Change handlers end in
// enable_import, so the Import button follows the text. The Import and Close handlers record the
// outcome in m_bOk and hide the form, so callers read m_bOk after Show.
constexpr const char* FRAME = "Frame1";

ui::FormControl& in_frame(ui::FormControl& control) {
  control.container = FRAME;
  return control;
}

// The last nine characters are "/policies", in any case.
bool names_policies_folder(const std::string& folder) {
  constexpr std::string_view suffix = "/policies";
  // The length test has to come first: for a folder shorter than nine characters the subtraction
  // would wrap and the pointer would leave the string. "/old/POLICIES" passes, while
  // "/old/Policies/" and a bare "Policies" do not.
  return folder.size() >= suffix.size() &&
         strcasecmp(folder.c_str() + folder.size() - suffix.size(), suffix.data()) == 0;
}

}  // namespace

std::string invalid_source_text(const std::string& folder) {
  return "Invalid Folder: " + folder +
         " is not a policies folder. Choose the folder named Policies inside the Veyrguard 1.2.x install "
         "folder; it holds one <site number>.ini per web site.";
}

// The handlers capture this, so the object must stay in place for as long as the form can call
// them.
frmMain::frmMain(common::Globals& g, std::string source, std::string destination)
    : g_(g), source_(std::move(source)), destination_(std::move(destination)) {
  form_.Caption = "Import Policies";
  form_.add(ui::ControlKind::Frame, FRAME, "Import Policy from previous Version of Veyrguard (1.2.x)");
  in_frame(form_.add(ui::ControlKind::Label, "lblSource", "Veyrguard 1.2.x Folder:"));
  txtSourceFolder_ = &in_frame(form_.add(ui::ControlKind::TextBox, "txtSourceFolder"));
  // A folder typed in counts as one browsed to.
  txtSourceFolder_->Change = [this] { enable_import(); };
  in_frame(form_.add(ui::ControlKind::CommandButton, "cmdBrowse1", "Browse")).Click = [this] {
    cmdBrowse1_Click();
  };
  in_frame(form_.add(ui::ControlKind::Label, "Label1", "Veyrguard 2.0.0 Folder:"));
  txtDestFolder_ = &in_frame(form_.add(ui::ControlKind::TextBox, "txtDestFolder"));
  txtDestFolder_->Change = [this] { enable_import(); };
  in_frame(form_.add(ui::ControlKind::CommandButton, "cmdBrowse2", "Browse")).Click = [this] {
    cmdBrowse2_Click();
  };
  cmdImport_ = &form_.add(ui::ControlKind::CommandButton, "cmdImport", "Import");
  cmdImport_->Click = [this] {
    m_bOk = true;
    form_.Hide();
  };
  ui::FormControl& exit = form_.add(ui::ControlKind::CommandButton, "cmdExit", "Close");
  exit.Cancel = true;
  exit.Click = [this] {
    m_bOk = false;
    form_.Hide();
  };
  form_.OnLoad = [this] { Form_Load(); };
}

bool frmMain::Show() { return form_.ShowModal(); }

// Calls enable_import itself, so the button is right whether or not setting Text raises Change.
void frmMain::Form_Load() {
  m_bOk = false;
  txtSourceFolder_->Text = source_;
  txtDestFolder_->Text = destination_;
  enable_import();
}

void frmMain::enable_import() {
  cmdImport_->Enabled = !txtSourceFolder_->Text.empty() && !txtDestFolder_->Text.empty();
}

void frmMain::cmdBrowse1_Click() {
  std::string folder = GetNewFolder(txtSourceFolder_->Text, "Select Policy Source Folder");
  if (!folder.empty()) {
    // A refused folder leaves the box as it was; without a host the refusal shows no message.
    if (!names_policies_folder(folder)) {
      if (g_.gHost != nullptr)
        g_.gHost->presenter().show({invalid_source_text(folder), g_.gAppTitle, ui::Buttons::OK});
    } else {
      txtSourceFolder_->Text = folder;
    }
  }
  enable_import();
}

void frmMain::cmdBrowse2_Click() {
  std::string folder = GetNewFolder(txtDestFolder_->Text, "Select Policy Destination Folder");
  if (!folder.empty()) txtDestFolder_->Text = folder;
  enable_import();
}

std::string frmMain::GetNewFolder(const std::string& current, const std::string& title) {
  common::frmEdit dialog(g_, common::frmEdit::Kind::Importer);
  dialog.m_sTitle = title;
  dialog.m_sFolder.clear();
  dialog.m_default_dir = current;
  dialog.Show();
  // Copied before Unload. Accepting an empty folder gives "" too, so callers treat it like a
  // cancel.
  std::string chosen = dialog.m_bOk ? dialog.m_sFolder : "";
  dialog.Unload();
  return chosen;
}

}  // namespace importer
