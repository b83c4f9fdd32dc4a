// The folder dialog's event handlers over a form model.
#include "common/frm_edit.h"

#include "common/resources.h"
#include "platform/dispatch/raise.h"
#include "platform/files.h"

namespace common {
namespace {

// Turns the control events of a modal folder dialog into two results, Accepted and ResultText.
// Loading resets both and opens the start folder, or "/" when that cannot be opened. Changes in
// the drive or folder list go through set_folder, which keeps folder_ at the last folder that
// opened. OK hands back the text box as it stands, so a typed path reaches the caller without
// passing through set_folder.
constexpr int BUTTON_GAP_TWIPS = 120;

// Empty text counts as blank too, since the search then finds nothing. A tab does not, as the
// search skips spaces alone.
bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

}  // namespace

frmEdit::frmEdit(Globals& g, Kind kind)
    : g_(g),
      kind_(kind),
      lblText_(form_.add(ui::ControlKind::Label, "lblText")),
      txtText_(form_.add(ui::ControlKind::TextBox, "txtText")),
      drvList_(form_.add(ui::ControlKind::DriveList, "drvList")),
      dirList_(form_.add(ui::ControlKind::DirList, "dirList")),
      cmdOK_(form_.add(ui::ControlKind::CommandButton, "cmdOK")),
      cmdCancel_(form_.add(ui::ControlKind::CommandButton, "cmdCancel")) {
  dirList_.Top = 600;
  dirList_.Height = 1800;
  cmdOK_.Default = true;
  cmdCancel_.Cancel = true;
  // The handlers hold this, so the dialog must stay at its address while the form can still call
  // them; the deleted copy operations help keep that.
  form_.OnLoad = [this] { Form_Load(); };
  dirList_.Change = [this] { dirList_Change(); };
  drvList_.Change = [this] { drvList_Change(); };
  cmdOK_.Click = [this] { cmdOK_Click(); };
  cmdCancel_.Click = [this] { cmdCancel_Click(); };
}

bool frmEdit::Show() { return form_.ShowModal(); }

std::vector<std::string> frmEdit::drive_names() { return FileSystemObject().Drives(); }

bool frmEdit::set_folder(const std::string& path, dispatch::DispatchError& error) {
  DWORD attributes = path.starts_with('/') ? GetFileAttributesA(path.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    folder_ = path;
    dirList_.Text = path;
    return true;
  }
  bool denied = attributes == INVALID_FILE_ATTRIBUTES && GetLastError() == ERROR_ACCESS_DENIED;
  error = dispatch::make_error(denied ? dispatch::err::PermissionDenied : dispatch::err::PathNotFound);
  // folder_ is unchanged on failure, so the folder list goes back to the last folder that opened.
  dirList_.Text = folder_;
  return false;
}

void frmEdit::Form_Load() {
  // The console's own language decides, as for the control's form: with its
  // table missing, the 409 table that stands in brings the font to show.
  std::string language = g_.gHost != nullptr ? g_.gHost->locale_id() : g_.gLocalID;
  if (kind_ == Kind::Console && language != "409") SetFormFonts(g_, form_);
  SkipDriveChange = false;
  ResultText.clear();
  Accepted = false;
  form_.Caption = DialogCaption;
  dispatch::DispatchError error;
  if (set_folder(StartText, error)) {
    lblText_.Caption = StartText;
    txtText_.Text = StartText;
  } else {
    set_folder("/", error);
    lblText_.Caption = "/";
    txtText_.Text = "/";
  }
  drvList_.Text = FileSystemObject().GetDriveName(folder_);
  // Both buttons sit below the folder list: with the constructor's values, 600 + 1800 + 120 =
  // 2520.
  cmdOK_.Top = cmdCancel_.Top = dirList_.Top + dirList_.Height + BUTTON_GAP_TWIPS;
  drvList_.Visible = dirList_.Visible = true;
  if (kind_ == Kind::Importer) {
    cmdOK_.Caption = "OK";
    cmdCancel_.Caption = "Cancel";
  } else {
    cmdOK_.Caption = GetResourceString(g_, 600);
    cmdCancel_.Caption = GetResourceString(g_, 601);
  }
}

void frmEdit::dirList_Change() {
  dispatch::DispatchError error;
  if (set_folder(dirList_.Text, error)) txtText_.Text = folder_;
}

void frmEdit::drvList_Change() {
  bool skip = SkipDriveChange;
  // The flag is cleared before the early return, so it suppresses a single run and a later drive
  // change is handled again.
  SkipDriveChange = false;
  if (skip) return;
  dispatch::DispatchError error;
  if (set_folder(drvList_.Text, error)) {
    txtText_.Text = folder_;
    return;
  }
  // A drive that cannot be opened: say why and go back to the folder's drive.
  // The importer's copy does the same rather than end the program.
  std::string title = kind_ == Kind::Importer ? g_.gAppTitle : GetResourceString(g_, 200);
  // Without a host the message is dropped, but the drive list is still put back below.
  if (g_.gHost != nullptr) g_.gHost->presenter().show({error.description, title, ui::Buttons::OK});
  SkipDriveChange = true;
  drvList_.Text = FileSystemObject().GetDriveName(folder_);
  drvList_Change();
}

void frmEdit::cmdOK_Click() {
  // Blank text leaves the dialog open with its results untouched, so an accepted ResultText holds
  // at least one character other than a space.
  if (blank(txtText_.Text)) return;
  Accepted = true;
  ResultText = txtText_.Text;
  form_.Hide();
}

void frmEdit::cmdCancel_Click() {
  Accepted = false;
  ResultText.clear();
  form_.Hide();
}

}  // namespace common
