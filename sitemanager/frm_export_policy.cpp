// The policy-export dialog's layout and event handlers over a form model.
#include "sitemanager/frm_export_policy.h"

#include "common/resources.h"
#include "common/system_api.h"
#include "platform/atomic_file.h"
#include "policy/policy_file_io.h"

namespace sites {
namespace {

// Copies one policy file under a fixed name into a folder the person chooses. Loading the form
// fetches the remembered folder, and browsing may replace it. Export then makes sure the folder
// exists, asks before replacing an earlier export, and copies the file. Only a successful copy
// saves the folder for next time and closes the dialog; a refusal or failure leaves it open.
constexpr int TEXT_TITLE = 1900, TEXT_FOLDER = 1901, TEXT_BROWSE = 604, TEXT_EXPORT = 615, TEXT_CANCEL = 601;
constexpr int TEXT_CHOOSE_FOLDER = 1820;
constexpr int TEXT_REPLACE = 2160, TEXT_EXPORTED = 2161, TEXT_CREATE = 2162, TEXT_NOT_CREATED = 2163;
// The person picks only the folder; this name is appended to it for each export.
constexpr const char* HANDOFF_NAME = "VGRD_Policy.ini";

}  // namespace

// The controls are references into form_, which must therefore be declared before them. The
// handlers capture this, so the object must stay where it was built.
frmExportPolicy::frmExportPolicy(common::Globals& g, FolderPrompt prompt)
    : g_(g),
      prompt_(std::move(prompt)),
      frame_(form_.add(ui::ControlKind::Frame, "Frame1", "Current Policy Folder:")),
      txtExportPath_(form_.add(ui::ControlKind::TextBox, "txtExportPath")),
      cmdBrowse_(form_.add(ui::ControlKind::CommandButton, "cmdBrowse", "Browse")),
      cmdExport_(form_.add(ui::ControlKind::CommandButton, "cmdExport", "Export")),
      cmdCancel_(form_.add(ui::ControlKind::CommandButton, "cmdCancel", "Cancel")) {
  form_.Caption = "Export Policy";
  txtExportPath_.container = cmdBrowse_.container = "Frame1";
  txtExportPath_.Top = cmdBrowse_.Top = 360;
  txtExportPath_.Width = 3000;
  cmdBrowse_.Left = 3240;
  cmdExport_.Top = cmdCancel_.Top = 1080;
  cmdCancel_.Left = cmdExport_.Left + cmdExport_.Width + 120;
  cmdExport_.Default = true;
  cmdCancel_.Cancel = true;
  form_.OnLoad = [this] { Form_Load(); };
  cmdBrowse_.Click = [this] { cmdBrowse_Click(); };
  cmdExport_.Click = [this] { cmdExport_Click(); };
  cmdCancel_.Click = [this] { form_.Hide(); };
}

// The steps run in one guarded block: an error ends the block, and captions not yet reached keep
// the constructor's English text.
void frmExportPolicy::Form_Load() {
  // The form model carries no fonts, so the language font has nothing to change.
  dispatch::attempt([&] {
    mExportFolder = common::GetPolicyExportPath(g_);
    txtExportPath_.Text = mExportFolder;
    // With no remembered folder, Export starts disabled until a folder has been browsed for.
    cmdExport_.Enabled = !txtExportPath_.Text.empty();
    form_.Caption = common::GetResourceString(g_, TEXT_TITLE);
    frame_.Caption = common::GetResourceString(g_, TEXT_FOLDER);
    cmdBrowse_.Caption = common::GetResourceString(g_, TEXT_BROWSE);
    cmdExport_.Caption = common::GetResourceString(g_, TEXT_EXPORT);
    cmdCancel_.Caption = common::GetResourceString(g_, TEXT_CANCEL);
  });
}

void frmExportPolicy::cmdBrowse_Click() {
  dispatch::attempt([&] {
    // The prompt opens at the current folder, which is the remembered one or the last one browsed
    // to.
    std::string chosen = prompt_(mExportFolder, common::GetResourceString(g_, TEXT_CHOOSE_FOLDER));
    // Cancel gives an empty name, and the folder, the box and the Export button stay as they were.
    if (chosen.empty()) return;
    mExportFolder = chosen;
    txtExportPath_.Text = chosen;
    cmdExport_.Enabled = true;
  });
}

// Success is judged by looking for the folder again, not by whether the creation raised an error.
// The error is only logged, and the person gets a message if the folder is still absent.
bool frmExportPolicy::ensure_folder(const std::string& folder) {
  if (g_.gFSO->FolderExists(folder)) return true;
  if (!common::AskYesNo(g_, folder + " " + common::GetResourceString(g_, TEXT_CREATE))) return false;
  dispatch::DispatchError error = dispatch::attempt([&] { common::CreateFolderTree(g_, folder); });
  if (error) g_.log("Export:err:" + error.description);
  if (g_.gFSO->FolderExists(folder)) return true;
  common::ShowMessage(g_, folder + " " + common::GetResourceString(g_, TEXT_NOT_CREATED));
  return false;
}

void frmExportPolicy::cmdExport_Click() {
  // The box is read rather than mExportFolder, because its text may have been typed over since the
  // last browse.
  std::string folder = txtExportPath_.Text;
  if (!ensure_folder(folder)) return;
  // Adds a slash only where one is lacking: "/out" and "/out/" both give "/out/VGRD_Policy.ini".
  std::string target = folder + (folder.ends_with('/') ? "" : "/") + HANDOFF_NAME;
  if (g_.gFSO->FileExists(target) && !common::AskYesNo(g_, common::GetResourceString(g_, TEXT_REPLACE)))
    return;
  // The copy replaces the old export whole, so no file is deleted before it.
  std::string contents;
  // The source is read in full first, and the && skips the write when that fails, so an unreadable
  // source leaves an earlier export untouched.
  bool copied =
      platform::read_whole_file(mSourcePolicyFile, contents) && policy::write_policy_file(target, contents);
  if (!copied) {
    // Nothing was exported: the folder is not remembered and the dialog stays.
    common::ReportError(g_, dispatch::make_error(dispatch::err::PermissionDenied, target), "Export:err:");
    // Either the read or the write may have failed, so the log names both paths.
    g_.log("Source:err:" + mSourcePolicyFile + " -Dest:err: " + target);
    return;
  }
  // Reached only after the copy succeeded, so a folder that could not be written to is not
  // remembered.
  mExportFolder = folder;
  common::SavePolicyExportPath(g_, folder);
  common::ShowMessage(g_, common::GetResourceString(g_, TEXT_EXPORTED));
  form_.Hide();
}

}  // namespace sites
