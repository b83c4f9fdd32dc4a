// The per-site statistics switch (registry), the click on a site, the Enable / Disable
// popup, the notice form and the scanner's options file.
#include <algorithm>
#include <cctype>

#include "platform/dispatch/client.h"
#include "platform/dispatch/conversions.h"
#include "scanner/activity_scanner.h"

namespace scanner {

namespace {

// A click reads the current site's registry value, then either loads its statistics or blanks the
// panels and may open a modal notice. The popup menu is built from the same value, read again. One
// options file serves two purposes: its "Confirm" section remembers which notices to skip, its
// "General" section holds the time frame and chart toggles. currentSite must be set before
// ProcessClick or WriteSwitch, because the registry value's name is built from it.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

std::string trimmed(const std::string& s) {
  size_t a = s.find_first_not_of(' ');
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(' ') - a + 1);
}

bool enabled(const std::string& state) { return trimmed(upper(state)) == "ENABLED"; }

// The border and title bar around a notice form's inner area (twips).
constexpr int kFrameWidth = 120, kFrameHeight = 480;

}  // namespace

std::string ActivityScanner::ReadSwitch() {
  return dispatch::CStr(registry_.ReadRegValue(HKEY_LOCAL_MACHINE, SWITCH_KEY, "web-" + currentSite));
}

void ActivityScanner::ProcessClick(int button) {
  // Each step runs in its own attempt, so an error is logged and the following steps still run.
  auto each = [&](auto&& body) {
    dispatch::DispatchError e = dispatch::attempt(body);
    if (e.failed()) log("ProcessRightClick:err:" + e.description);
  };
  if (currentSite.empty()) {
    each([&] {
      for (int i = 0; i < kSeries; ++i) {
        lblNoData[i]->Caption = res(500);
        lblMask[i]->Caption = "";
      }
      ShowCharts(false);
    });
    // Storing the empty site here means that a later left click on the same disabled site counts
    // as a new one and can show the notice again.
    lastClickedSite = currentSite;
    return;
  }
  std::string state;
  // If the read fails, state stays empty and the site is treated as disabled.
  each([&] { state = ReadSwitch(); });
  each([&] {
    if (enabled(state)) {
      log("STATUS: web-" + currentSite + " ENABLED");
      LoadSiteStatistics();
    } else {
      log("STATUS: web-" + currentSite + " DISABLED");
      ShowDisabledState();
      // Only a left click on a newly chosen site asks. A right click also updates lastClickedSite,
      // so a left click after it on the same site stays silent.
      if (button == 1 && lastClickedSite != currentSite) Confirm("ENABLE", res(502));
    }
  });
  if (button == 2) {
    // The menu offers what a click would not show: the same trimmed test as above, so a
    // value that charts is never offered Enable.
    each([&] { state = ReadSwitch(); });
    each([&] {
      bool on = enabled(state);
      mnuPopup.item("mnuDisable")->visible = on;
      mnuPopup.item("mnuEnable")->visible = !on;
      mnuPopup.show();
    });
  }
  lastClickedSite = currentSite;
}

void ActivityScanner::WriteSwitch(const char* state) {
  if (LONG status = registry_.CreateRegKey(HKEY_LOCAL_MACHINE, SWITCH_KEY); status != ERROR_SUCCESS)
    dispatch::raise(dispatch::err::PermissionDenied, std::string("cannot create ") + SWITCH_KEY);
  if (LONG status =
          registry_.SetRegKeyValue(HKEY_LOCAL_MACHINE, SWITCH_KEY, "web-" + currentSite, state, REG_SZ);
      status != ERROR_SUCCESS)
    dispatch::raise(dispatch::err::PermissionDenied, "cannot write web-" + currentSite);
}

void ActivityScanner::ShowDisabledState() {
  for (int i = 0; i < kSeries; ++i) {
    lblNoData[i]->Caption = res(501);
    lblMask[i]->Caption = "";
  }
  ShowCharts(false);
  dispatch::put(dispatch::object_of(dispatch::get(host_.console, "Screen")), "MousePointer", 0);
}

ui::Form& ActivityScanner::ConfirmForm() {
  // The form is built once and then reused, so the click and load handlers can keep a reference to
  // it.
  if (frmConfirm_) return *frmConfirm_;
  frmConfirm_ = std::make_unique<ui::Form>("frmConfirm");
  ui::Form& form = *frmConfirm_;
  ui::FormControl& question = form.add(ui::ControlKind::Label, "lblQuestion");
  question.Left = 720, question.Top = 120, question.Width = 3600, question.Height = 900;
  ui::FormControl& box = form.add(ui::ControlKind::CheckBox, "chkNoConfirm");
  box.Left = 720, box.Top = 1140, box.Width = 3600;
  ui::FormControl& no = form.add(ui::ControlKind::CommandButton, "cmdNo");
  no.Left = 3120, no.Top = 1560, no.Width = 1200, no.Height = 375;
  no.Default = no.Cancel = true;
  no.Click = [&form] { form.Hide(); };  // hidden, not unloaded: the box keeps its tick
  form.add(ui::ControlKind::Label, "Image1").Left = 120;
  form.OnLoad = [this, &form] {
    ui::FormControl& button = *form.control("cmdNo");
    form.control("chkNoConfirm")->Caption = res(130);
    button.Caption = res(131);
    form.Caption = appTitle;
    // The size follows the button, the lowest and rightmost control: 3120 + 1200 + 100 + 120 =
    // 4540 twips wide and 1560 + 375 + 100 + 480 = 2515 high.
    form.Width = button.Left + button.Width + 100 + kFrameWidth;
    form.Height = button.Top + button.Height + 100 + kFrameHeight;
  };
  return form;
}

void ActivityScanner::Confirm(const std::string& tag, const std::string& question) {
  std::string value = registry_.ReadIniValue(optionsPath, "Confirm", tag);
  // Any non-blank value suppresses the notice, not just the "N" written below.
  if (!trimmed(value).empty()) return;
  ui::Form& form = ConfirmForm();
  form.Load();
  // Set on every call, since one form serves whatever question is passed in.
  form.control("lblQuestion")->Caption = question;
  form.ShowModal();
  if (form.control("chkNoConfirm")->Value == 1) {
    bool written = false;
    registry_.WriteIniValue(optionsPath, "Confirm", tag, "N", &written);
    if (!written) dispatch::raise(dispatch::err::PermissionDenied, "cannot write " + optionsPath);
  }
}

void ActivityScanner::LoadSettings() {
  std::string frame = registry_.ReadIniValue(optionsPath, "General", "Timeframe");
  // A missing or unknown value such as "3" or "x" selects frame 0.
  SetTimeFrame(frame == "1" ? 1 : frame == "2" ? 2 : 0);
  SetPanelCaptions();
  for (int i = 0; i < kSeries; ++i)
    toggles[i] = registry_.ReadIniValue(optionsPath, "General", "Chart" + std::to_string(i)) != "0";
  // Charts stay hidden after loading, whatever the toggles say, until a site is clicked.
  ShowCharts(false);
}

void ActivityScanner::SaveSettings() {
  // The first failed write raises, so the keys after it are not written.
  auto write = [&](const std::string& key, const std::string& value) {
    bool written = false;
    registry_.WriteIniValue(optionsPath, "General", key, value, &written);
    if (!written) dispatch::raise(dispatch::err::TypeMismatch, "cannot write " + key + " to " + optionsPath);
  };
  write("Timeframe", std::to_string(timeFrame));
  for (int i = 0; i < kSeries; ++i) write("Chart" + std::to_string(i), toggles[i] ? "1" : "0");
}

}  // namespace scanner
