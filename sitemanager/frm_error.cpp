// The custom-error source dialog's layout and event handlers over a form model.
#include "sitemanager/frm_error.h"

#include "common/resources.h"
#include "common/system_api.h"
#include "policy/text_rules.h"

namespace sites {
namespace {

// Lets the person pick an HTML file or a URL as the source of an error page. The constructor
// builds the form and binds its events; loading the form then sets the resource captions and
// enables the inputs of the selected option. Browsing only fills the file box, and OK checks the
// chosen source before it copies the text to the public result fields and hides the form. The
// opener reads mConfirmed first, then the results.
constexpr int TEXT_SOURCE = 1603, TEXT_FILE = 1609, TEXT_URL = 1610, TEXT_BROWSE = 604, TEXT_LOG = 1607;
constexpr int TEXT_OK = 600, TEXT_CANCEL = 601;
constexpr int TEXT_NO_FILE = 2150, TEXT_NO_URL = 2151;
constexpr int OPTION_ON = -1;

}  // namespace

std::string extension_filter(const std::string& extensions) {
  std::string filter;
  for (const std::string& e : policy::split(extensions, ',')) {
    // The bar goes in front of each entry but the first, so the filter never starts or ends with
    // an empty part.
    if (!filter.empty()) filter += "|";
    filter += "(*." + e + ")|*." + e;
  }
  return filter;
}

// The control references point into form_, so form_ must stay declared before them in the class.
// The handlers capture this, which is why the dialog cannot be copied. The English captions hold
// only until Form_Load replaces them.
frmError::frmError(common::Globals& g)
    : g_(g),
      frame_(form_.add(ui::ControlKind::Frame, "Frame1", "HTML Source")),
      optType_{&form_.add(ui::ControlKind::OptionButton, "optType(0)", "File"),
               &form_.add(ui::ControlKind::OptionButton, "optType(1)", "URL")},
      txtSource_{&form_.add(ui::ControlKind::TextBox, "txtSource(0)"),
                 &form_.add(ui::ControlKind::TextBox, "txtSource(1)")},
      cmdBrowse_(form_.add(ui::ControlKind::CommandButton, "cmdBrowse", "Browse")),
      chkAction_(form_.add(ui::ControlKind::CheckBox, "chkAction", "Log Error")),
      cmdOK_(form_.add(ui::ControlKind::CommandButton, "cmdOK", "OK")),
      cmdCancel_(form_.add(ui::ControlKind::CommandButton, "cmdCancel", "Cancel")) {
  form_.Caption = "HTML Source for";
  for (int i = 0; i < 2; ++i) {
    optType_[i]->container = txtSource_[i]->container = "Frame1";
    // Each option shares a row with its text box: 360 for the file, 840 for the URL.
    optType_[i]->Top = txtSource_[i]->Top = 360 + 480 * i;
    txtSource_[i]->Left = 1320;
    txtSource_[i]->Width = 3000;
    // The index is captured by value because the handler runs long after the loop variable is
    // gone.
    optType_[i]->Click = [this, i] { optType_Click(i); };
  }
  optType_[0]->Value = OPTION_ON;  // the file is the first choice
  cmdBrowse_.container = "Frame1";
  cmdBrowse_.Top = txtSource_[0]->Top;
  cmdBrowse_.Left = 4440;
  chkAction_.Top = 1560;
  cmdOK_.Top = cmdCancel_.Top = 2040;
  cmdCancel_.Left = cmdOK_.Left + cmdOK_.Width + 120;
  cmdOK_.Default = true;
  cmdCancel_.Cancel = true;
  form_.OnLoad = [this] { Form_Load(); };
  cmdBrowse_.Click = [this] { cmdBrowse_Click(); };
  cmdOK_.Click = [this] { cmdOK_Click(); };
  cmdCancel_.Click = [this] { cmdCancel_Click(); };
}

// Any non-zero value counts as selected, so the -1 of OPTION_ON and a plain 1 both work.
bool frmError::option_selected(int index) const { return optType_[index]->Value != 0; }

// Clears mConfirmed first, so that an earlier OK does not count when the form is loaded again.
void frmError::Form_Load() {
  // The form model carries no fonts, so the language font has nothing to change.
  mConfirmed = false;
  // Runs the click handler directly so that the enabled inputs agree with the option already set,
  // before anyone has clicked.
  optType_Click(option_selected(0) ? 0 : 1);
  form_.Caption = common::GetResourceString(g_, TEXT_SOURCE);
  frame_.Caption = common::GetResourceString(g_, TEXT_SOURCE);
  optType_[0]->Caption = common::GetResourceString(g_, TEXT_FILE);
  optType_[1]->Caption = common::GetResourceString(g_, TEXT_URL);
  cmdBrowse_.Caption = common::GetResourceString(g_, TEXT_BROWSE);
  chkAction_.Caption = common::GetResourceString(g_, TEXT_LOG);
  cmdOK_.Caption = common::GetResourceString(g_, TEXT_OK);
  cmdCancel_.Caption = common::GetResourceString(g_, TEXT_CANCEL);
}

// Enables the inputs of one source and disables the other's. Text in the disabled box is kept, so
// switching back loses nothing.
void frmError::optType_Click(int index) {
  bool file = index == 0;
  txtSource_[0]->Enabled = file;
  cmdBrowse_.Enabled = file;
  txtSource_[1]->Enabled = !file;
}

std::string frmError::BrowseForFile(const std::string& sTitle, const std::string& sExtensions) {
  commonDialog_.DialogTitle = sTitle;
  commonDialog_.CancelError = false;
  commonDialog_.Flags = ui::OpenFileDialog::kHideReadOnly;
  commonDialog_.Filter = extension_filter(sExtensions);
  // The dialog object is reused and cancelling raises no error. Without this reset, a cancelled
  // browse could hand back the file chosen the time before.
  commonDialog_.FileName.clear();
  commonDialog_.ShowOpen();
  return commonDialog_.FileName;
}

// The null test must come before FileExists, which is called through that pointer. With no file
// system object, every path is refused.
bool frmError::IsValidSourceFile(const std::string& sPath) const {
  return !sPath.empty() && g_.gFSO != nullptr && g_.gFSO->FileExists(sPath);
}

void frmError::cmdBrowse_Click() {
  std::string chosen = BrowseForFile(mDialogTitle, mExtensions);
  // An empty result means nothing was chosen, and the path already in the box stays.
  if (!chosen.empty()) txtSource_[0]->Text = chosen;
}

// A refused source shows a message and returns early, leaving the form open for a correction. Only
// the selected option's result field is written. A URL just has to be non-empty, while a file has
// to exist.
void frmError::cmdOK_Click() {
  if (option_selected(0)) {
    if (!IsValidSourceFile(txtSource_[0]->Text)) {
      common::ShowMessage(g_, common::GetResourceString(g_, TEXT_NO_FILE));
      return;
    }
    mSourceFile = txtSource_[0]->Text;
  } else if (option_selected(1)) {
    if (!IsValidSourceText(txtSource_[1]->Text)) {
      common::ShowMessage(g_, common::GetResourceString(g_, TEXT_NO_URL));
      return;
    }
    mSourceText = txtSource_[1]->Text;
  }
  form_.Hide();
  mConfirmed = true;
}

// The result fields are not touched here, so only mConfirmed tells the opener that the choice was
// dropped.
void frmError::cmdCancel_Click() {
  form_.Hide();
  mConfirmed = false;
}

}  // namespace sites
