// The folder dialog answered by a script: start path and its fallback,
// folder and drive changes, OK and Cancel, and a drive that cannot be opened
// in both the console's and the importer's variant.
#include "common/frm_edit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>

#include "common/resources.h"
#include "common/testing/fake_host.h"
#include "common/testing/seeded_system.h"
#include "platform/files.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/current_presenter.h"

namespace {

using Kind = common::frmEdit::Kind;

// The process's presenter for the test: answers modals from a queue and
// lets the test look after each answer.
struct StepRunner : ui::ModalPresenter {
  // Takes over as the current presenter and keeps the one it replaces, which the destructor puts
  // back. Two runners alive at once must therefore end in reverse order of creation.
  StepRunner() { previous = ui::set_current_presenter(this); }
  ~StepRunner() override { ui::set_current_presenter(previous); }
  ui::Answer show(const ui::MessageBox&) override { return ui::Answer::OK; }
  // Feeds the queued replies to the modal one by one until it stops waiting or the queue is empty.
  // The result is false when the replies ran out while the dialog was still waiting.
  bool run_modal(ui::Modal& m) override {
    size_t n = 0;
    while (m.waiting() && !answers.empty()) {
      ui::Reply a = answers.front();
      // Taken off the queue before it is used, so a refused reply is recorded in `errors` and not
      // offered again.
      answers.pop_front();
      std::string error;
      if (!m.answer(a, error)) errors.push_back(error);
      // The count starts at 1 and includes refused replies.
      if (after_answer) after_answer(++n);
    }
    return !m.waiting();
  }
  ui::ModalPresenter* previous = nullptr;
  std::deque<ui::Reply> answers;
  std::vector<std::string> errors;
  std::function<void(size_t)> after_answer;
};

class FrmEditTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    g.gHost = &host;
    g.gAppTitle = "Veyrguard Policy Import";
    // An ASSERT that fails here also keeps the test body from running on a half-prepared system.
    ASSERT_TRUE(common::testing::seed_system());
    ASSERT_TRUE(common::LLR(g));
    start = (sysroot.path() / "start").string();
    sub = start + "/sub";
    std::filesystem::create_directories(sub);
  }
  // The simulated error is not held by the fixture, so it is reset here even when a test ended
  // before doing so itself.
  void TearDown() override { platform::simulate_file_error("", ERROR_SUCCESS); }
  // Shows the dialog and answers it with `replies` ("verb arg").
  void show(common::frmEdit& dialog, std::vector<ui::Reply> replies) {
    // Appends to the queue: replies left over from an earlier dialog would be used first.
    for (auto& r : replies) runner.answers.push_back(r);
    dialog.Show();
  }
  std::string text(common::frmEdit& d, const char* control) {
    // The name must exist on the form, as the pointer is used without a check.
    ui::FormControl* c = d.form().control(control);
    return c->kind == ui::ControlKind::Label ? c->Caption : c->Text;
  }

  // Declared before `g`, which points to it, so that it is destroyed after `g`.
  common::testing::FakeHost host;
  common::Globals g;
  StepRunner runner;
  std::string start, sub;
};

TEST_F(FrmEditTest, StartPathOrTheRoot) {
  struct Case {
    std::string startText, shown;
  } cases[] = {{start, start}, {start + "/missing", "/"}, {"", "/"}, {"relative/dir", "/"}};
  for (const Case& c : cases) {
    common::frmEdit dialog(g);
    dialog.StartText = c.startText;
    dialog.DialogCaption = "Pick";
    show(dialog, {{"cancel", ""}});
    // Label, text box and folder list must agree. Only the existing folder is shown as given; the
    // missing, empty and relative paths all turn into "/".
    EXPECT_EQ(text(dialog, "lblText"), c.shown) << c.startText;
    EXPECT_EQ(text(dialog, "txtText"), c.shown);
    EXPECT_EQ(text(dialog, "dirList"), c.shown);
    EXPECT_EQ(dialog.form().Caption, "Pick");
    EXPECT_EQ(dialog.form().control("cmdOK")->Caption, "OK");
    EXPECT_EQ(dialog.form().control("cmdCancel")->Caption, "Cancel");
    ui::FormControl* dir = dialog.form().control("dirList");
    // The button's place is worked out from the list's bottom edge, so the check holds for
    // whatever height the list has.
    EXPECT_EQ(dialog.form().control("cmdOK")->Top, dir->Top + dir->Height + 120);
  }
}

TEST_F(FrmEditTest, Answers) {
  struct Case {
    const char* name;
    std::vector<ui::Reply> replies;
    bool accepted;
    std::string result;
    std::string label;
  } cases[] = {
      {"folder change fills the text", {{"set", "dirList=" + sub}, {"ok", ""}}, true, sub, start},
      {"blank text keeps it open", {{"text", "   "}, {"ok", ""}, {"click", "cmdCancel"}}, false, "", start},
      {"text comes back as typed", {{"text", "  /x y  "}, {"click", "cmdOK"}}, true, "  /x y  ", start},
      {"cancel after typing", {{"text", "/typed"}, {"cancel", ""}}, false, "", start},
      {"unknown folder keeps the last", {{"set", "dirList=/no/such"}, {"ok", ""}}, true, start, start},
  };
  for (const Case& c : cases) {
    common::frmEdit dialog(g);
    dialog.StartText = start;
    show(dialog, c.replies);
    // An empty queue shows that no reply came too late. In the blank text case an OK that closed
    // the dialog would leave the click on cmdCancel unused.
    EXPECT_TRUE(runner.answers.empty()) << c.name;
    EXPECT_EQ(dialog.Accepted, c.accepted) << c.name;
    EXPECT_EQ(dialog.ResultText, c.result) << c.name;
    EXPECT_EQ(dialog.m_sFolder, c.result) << c.name;
    // The label keeps the start path even when the folder or the text has changed.
    EXPECT_EQ(text(dialog, "lblText"), c.label) << c.name;
    EXPECT_FALSE(dialog.form().visible()) << c.name;
    // Keeps a leftover reply of a failed case from answering the next case's dialog.
    runner.answers.clear();
  }
}

TEST_F(FrmEditTest, DriveThatCannotBeOpened) {
  std::string drive = common::FileSystemObject().GetDriveName(sub);
  for (Kind kind : {Kind::Console, Kind::Importer}) {
    SCOPED_TRACE(kind == Kind::Console ? "console" : "importer");
    // Drops the messages of the previous kind, so that exactly one is expected below.
    host.scripted.clear();
    common::frmEdit dialog(g, kind);
    dialog.m_default_dir = sub;
    platform::simulate_file_error(start.c_str(), ERROR_ACCESS_DENIED);
    // The first reply picks the path that fails, the second the root, which works because the hook
    // has lifted the error by then, and the third accepts.
    runner.answers = {{"set", "drvList=" + start}, {"set", "drvList=/"}, {"ok", ""}};
    // Looks at the dialog after the failed change, while it is still open.
    runner.after_answer = [&](size_t n) {
      // Later replies move the dialog on, so the checks hold only after the first one.
      if (n != 1) return;
      ASSERT_EQ(host.scripted.shown().size(), 1u);
      EXPECT_EQ(host.scripted.shown()[0].text, "Permission denied");
      EXPECT_EQ(host.scripted.shown()[0].title,
                kind == Kind::Console ? common::GetResourceString(g, 200) : "Veyrguard Policy Import");
      // A failed change puts the drive back and leaves folder and text as they were.
      EXPECT_EQ(text(dialog, "drvList"), drive);
      EXPECT_EQ(text(dialog, "dirList"), sub);
      EXPECT_EQ(text(dialog, "txtText"), sub);
      EXPECT_TRUE(dialog.form().visible());
      platform::simulate_file_error("", ERROR_SUCCESS);
    };
    EXPECT_TRUE(dialog.Show());
    // The next drive change acted.
    EXPECT_TRUE(dialog.m_bOk);
    EXPECT_EQ(dialog.ResultText, "/");
    // The failed drive was reported in a message box; the reply itself was not refused.
    EXPECT_TRUE(runner.errors.empty());
  }
}

TEST_F(FrmEditTest, ImporterCaptionsAreFixed) {
  // With the language strings emptied, captions that still read OK and Cancel cannot come from
  // them.
  g.gResources = {};
  common::frmEdit dialog(g, Kind::Importer);
  show(dialog, {{"cancel", ""}});
  EXPECT_EQ(dialog.form().control("cmdOK")->Caption, "OK");
  EXPECT_EQ(dialog.form().control("cmdCancel")->Caption, "Cancel");
}

// The console's language other than 409 gives the dialog and each of its
// controls the language font; 409 and the importer's copy keep the designed one.
TEST_F(FrmEditTest, LanguageFontOutside409) {
  g.gFontName = "Arial Unicode MS";
  g.gFontSize = 11;
  const ui::Font designed;
  struct Case {
    const char* console;
    Kind kind;
    bool languageFont;
  } cases[] = {{"409", Kind::Console, false}, {"40C", Kind::Console, true}, {"411", Kind::Importer, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.console);
    // Set before the dialog is built. The 411 case shows that the kind counts as well as the
    // language: it is not 409, yet the importer keeps the designed font.
    host.localeId = c.console;
    common::frmEdit dialog(g, c.kind);
    show(dialog, {{"cancel", ""}});
    std::string name = c.languageFont ? "Arial Unicode MS" : designed.Name;
    double size = c.languageFont ? 11 : designed.Size;
    EXPECT_EQ(dialog.form().font.Name, name);
    EXPECT_EQ(dialog.form().font.Size, size);
    // Without a control the loop below would pass without checking anything.
    ASSERT_FALSE(dialog.form().controls().empty());
    for (const auto& control : dialog.form().controls()) {
      EXPECT_EQ(control->font.Name, name) << control->name;
      EXPECT_EQ(control->font.Size, size) << control->name;
    }
  }
}

TEST_F(FrmEditTest, DrivesStartWithTheRoot) {
  std::vector<std::string> drives = common::frmEdit::drive_names();
  // Stops here on an empty list, since `drives[0]` would then read past its end.
  ASSERT_FALSE(drives.empty());
  EXPECT_EQ(drives[0], "/");
  EXPECT_EQ(std::count(drives.begin(), drives.end(), "/"), 1);
}

}  // namespace
