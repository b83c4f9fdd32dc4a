// Forms, the open-file dialog and the folder picker answered as a person would.
#include <gtest/gtest.h>

#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/file_dialog.h"
#include "platform/ui/form.h"
#include "platform/ui/tests/scripted_runner.h"

namespace {

using Dialogs = testsupport::SysrootTest;

// One form is shown twice: first with enough replies to close itself, then with none, which must
// take the cancel path.
TEST_F(Dialogs, ModalFormRunsUntilItHidesItself) {
  uitest::InstalledPresenter runner;
  ui::Form form("frmExport");
  std::vector<std::string> log;
  form.OnLoad = [&] { log.push_back("load"); };
  auto& name = form.add(ui::ControlKind::TextBox, "txtName");
  name.Change = [&] { log.push_back("change " + name.Text); };
  auto& check = form.add(ui::ControlKind::CheckBox, "chkAll", "All");
  auto& a = form.add(ui::ControlKind::OptionButton, "optA");
  auto& b = form.add(ui::ControlKind::OptionButton, "optB");
  // Option A starts chosen, so the later click on optB has to clear it as well as set B. The
  // option buttons use -1 for on, while the check box is expected to show 1.
  a.Value = -1;
  auto& ok = form.add(ui::ControlKind::CommandButton, "cmdOK", "OK");
  ok.Default = true;
  ok.Click = [&] {
    if (name.Text.empty()) return;  // stays open until a name is given
    form.Hide();
  };
  auto& cancel = form.add(ui::ControlKind::CommandButton, "cmdCancel", "Cancel");
  cancel.Cancel = true;
  cancel.Click = [&] {
    log.push_back("cancelled");
    form.Hide();
  };

  // The first "ok" finds txtName empty, so cmdOK's handler returns and the form stays open. The
  // "text" reply names no control and is expected to land in txtName. The "set" reply names an
  // unknown control and is refused without closing the form, and the last "ok" then hides it.
  for (const auto& r : std::vector<ui::Reply>{{"ok", ""},
                                              {"text", "web1"},
                                              {"click", "chkAll"},
                                              {"click", "optB"},
                                              {"set", "nothing=1"},
                                              {"ok", ""}})
    runner.reply(r);
  EXPECT_TRUE(form.ShowModal());
  EXPECT_FALSE(form.visible());
  EXPECT_EQ(name.Text, "web1");
  EXPECT_EQ(check.Value, 1);
  EXPECT_EQ(a.Value, 0);
  EXPECT_EQ(b.Value, -1);
  EXPECT_EQ(runner.refused().size(), 1u);  // the unknown control
  // The first "ok" adds nothing to the log, and the single "change" entry shows that the text
  // arrived as one change.
  EXPECT_EQ(log, (std::vector<std::string>{"load", "change web1"}));

  // Nothing left to answer with: dismissed through its cancel button.
  EXPECT_FALSE(form.ShowModal());
  // Dismissing must run cmdCancel's own handler, not merely hide the form.
  EXPECT_EQ(log.back(), "cancelled");
  EXPECT_FALSE(form.visible());
}

// Runs a table of filters, flags and replies through one presenter, with a new dialog for each
// case.
TEST_F(Dialogs, OpenFileDialogAnswers) {
  uitest::InstalledPresenter runner;
  testsupport::write_text(sysroot.path() / "in" / "old.ini", "x");
  testsupport::write_text(sysroot.path() / "in" / "notes.txt", "x");
  // In the first case notes.txt is refused although the second filter pair would admit it.
  // missing.ini is refused with flags 0x1004 but accepted with 0x4. A filter without a "|"
  // restricts nothing, and a cancel returns the error number only when cancel_error is set.
  struct Case {
    const char* filter;
    int flags;
    bool cancel_error;
    std::vector<ui::Reply> answers;
    int result;
    std::string file;  // relative to the folder, "" for none
    size_t errors;
  } cases[] = {
      {"Policy files|*.ini|All|*.*",
       0x1004,
       false,
       {{"file", "notes.txt"}, {"file", "old.ini"}},
       0,
       "old.ini",
       1},
      {"Policy files|*.INI", 0x1004, false, {{"file", "missing.ini"}, {"cancel", ""}}, 0, "", 1},
      {"Policy files|*.ini", 0x4, false, {{"file", "missing.ini"}}, 0, "missing.ini", 0},
      {"everything", 0x1004, false, {{"file", "notes.txt"}}, 0, "notes.txt", 0},
      {"", 0, true, {{"cancel", ""}}, ui::OpenFileDialog::kCancelErrorNumber, "", 0},
      {"", 0, false, {{"yes", ""}}, 0, "", 1},  // wrong answer, then nothing left: cancelled
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filter);
    ui::OpenFileDialog dlg;
    dlg.InitDir = (sysroot.path() / "in").string();
    dlg.Filter = c.filter;
    dlg.Flags = c.flags;
    dlg.CancelError = c.cancel_error;
    // A leftover name, so that the cases expecting "" prove that cancelling clears FileName.
    dlg.FileName = "previous";
    for (const auto& r : c.answers) runner.reply(r);
    // The presenter is shared and its list of refusals keeps growing, so each case counts only
    // what it added.
    size_t refused_before = runner.refused().size();
    EXPECT_EQ(dlg.ShowOpen(), c.result);
    EXPECT_EQ(dlg.FileName, c.file.empty() ? "" : (sysroot.path() / "in" / c.file).string());
    EXPECT_EQ(runner.refused().size() - refused_before, c.errors);
  }
}

TEST_F(Dialogs, FolderPickerGivesAnExistingFolderOrNothing) {
  uitest::InstalledPresenter runner;
  std::filesystem::create_directories(sysroot.path() / "site" / "docs");
  ui::FolderPicker picker;
  picker.start = (sysroot.path() / "site").string();
  // "nope" does not exist, so the picker must go on waiting and take the next reply. "docs/" is
  // resolved against start and is expected back without its trailing slash.
  for (const auto& r : std::vector<ui::Reply>{{"file", "nope"}, {"file", "docs/"}}) runner.reply(r);
  EXPECT_EQ(picker.pick(), (sysroot.path() / "site" / "docs").string());
  for (const auto& r : std::vector<ui::Reply>{{"cancel", ""}}) runner.reply(r);
  EXPECT_EQ(picker.pick(), "");
  // Zero shows that both picks ended through their own replies, not because the queue ran dry.
  EXPECT_EQ(runner.missed(), 0u);
}

TEST(Wildcard, Patterns) {
  // The pattern must cover the whole name, so "*.ini" rejects "a.ini.bak", and case is ignored. A
  // star may stand for nothing, as "*" against "" shows; in "axxbyyc" the two stars take "xx" and
  // "yy".
  struct {
    const char* pattern;
    const char* name;
    bool match;
  } cases[] = {{"*.ini", "a.INI", true}, {"*.ini", "a.ini.bak", false}, {"?.txt", "a.txt", true},
               {"*", "", true},          {"a*b*c", "axxbyyc", true},    {"a*b", "ac", false}};
  for (const auto& c : cases)
    EXPECT_EQ(ui::wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace
