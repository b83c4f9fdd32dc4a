// The custom-error source dialog and the policy-export dialog, answered as a
// person would: options and Browse, refused inputs that keep the dialog
// open, the export folder remembered only after a complete copy.
#include <gtest/gtest.h>

#include "common/resources.h"
#include "common/system_api.h"
#include "common/testing/fake_host.h"
#include "common/testing/seeded_system.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "policy/policy_file_io.h"
#include "sitemanager/frm_error.h"
#include "sitemanager/frm_export_policy.h"

namespace sites {
namespace {

namespace fs = std::filesystem;
using ui::Answer;
using ui::Reply;

class DialogsTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(common::testing::seed_system());
    g.gHost = &host;
    g.gFSO = std::make_shared<common::FileSystemObject>();
    ASSERT_TRUE(common::LLR(g));
    g.gAppTitle = text(common::STR_APP_TITLE);
    previous_ = ui::set_current_presenter(&host.scripted);
  }
  void TearDown() override {
    // The write failure and the current presenter are set through free functions, outside this
    // object, so they would carry over into the next test. The presenter would also point into a
    // host that is gone.
    policy::testing::fail_writes_to({});
    ui::set_current_presenter(previous_);
  }
  // Expected wording is looked up by resource number, so the tests hold to which message appears,
  // not to its text.
  std::string text(int number) { return common::GetResourceString(g, number); }
  std::vector<std::string> box_texts() const {
    std::vector<std::string> texts;
    for (const auto& box : host.scripted.shown()) texts.push_back(box.text);
    return texts;
  }
  void reply(const std::string& verb, const std::string& arg = "") { host.scripted.reply(Reply{verb, arg}); }

  // Declared before the globals, which hold a pointer to it: members are destroyed in reverse
  // order, so the host outlives them.
  common::testing::FakeHost host;
  common::Globals g;

 private:
  // Starts null because gtest runs TearDown even when an assertion ends SetUp before the presenter
  // is swapped.
  ui::ModalPresenter* previous_ = nullptr;
};

// frmError ---------------------------------------------------------------

TEST_F(DialogsTest, ErrorSourceTakesAUrlOnlyWhenOneIsEntered) {
  frmError dialog(g);
  reply("click", "optType(1)");
  reply("click", "cmdOK");  // empty URL: refused, still open
  reply("set", "txtSource(1)=http://127.0.0.1/error.htm");
  reply("click", "cmdOK");
  EXPECT_TRUE(dialog.Show());
  // Choosing optType(1) leaves only the URL box usable; the file box and Browse are switched off.
  EXPECT_FALSE(dialog.form().control("cmdBrowse")->Enabled);
  EXPECT_FALSE(dialog.form().control("txtSource(0)")->Enabled);
  EXPECT_TRUE(dialog.form().control("txtSource(1)")->Enabled);
  // Exactly one box: the first OK was refused with it, the second closed the dialog silently.
  EXPECT_EQ(box_texts(), std::vector<std::string>{text(2151)});
  EXPECT_EQ(dialog.mSourceText, "http://127.0.0.1/error.htm");
  EXPECT_TRUE(dialog.mConfirmed);
  EXPECT_EQ(dialog.form().Caption, text(1603));
  EXPECT_EQ(dialog.form().control("chkAction")->Caption, text(1607));
  EXPECT_EQ(dialog.form().control("optType(1)")->Caption, text(1610));
}

TEST_F(DialogsTest, ErrorSourceFileMustExist) {
  testsupport::write_text(sysroot.path() / "pages" / "404.htm", "<p>gone</p>");
  std::string page = (sysroot.path() / "pages" / "404.htm").string();
  frmError dialog(g);
  dialog.mDialogTitle = "Error page";
  dialog.mExtensions = "htm,html";
  reply("set", "txtSource(0)=" + (sysroot.path() / "pages" / "none.htm").string());
  reply("click", "cmdOK");  // refused: no such file
  // The file dialog opens inside this click and takes the next reply, so the "file" reply must
  // follow directly.
  reply("click", "cmdBrowse");
  reply("file", page);
  reply("click", "cmdOK");
  EXPECT_TRUE(dialog.Show());
  EXPECT_EQ(box_texts(), std::vector<std::string>{text(2150)});
  EXPECT_EQ(dialog.CommonDialog1().DialogTitle, "Error page");
  EXPECT_EQ(dialog.CommonDialog1().Flags, 4);
  EXPECT_EQ(dialog.mSourceFile, page);
  EXPECT_TRUE(dialog.mConfirmed);
}

TEST_F(DialogsTest, ErrorSourceBrowseFilterAndCancels) {
  struct Case {
    const char* extensions;
    const char* filter;
  };
  // Each extension gives a label and a pattern joined by a bar, so two extensions make four fields
  // and one makes two.
  for (const Case& c : {Case{"htm,html", "(*.htm)|*.htm|(*.html)|*.html"}, Case{"asp", "(*.asp)|*.asp"}})
    EXPECT_EQ(extension_filter(c.extensions), c.filter) << c.extensions;

  frmError dialog(g);
  dialog.mExtensions = "htm,html";
  reply("set", "txtSource(0)=/kept.htm");
  reply("click", "cmdBrowse");
  reply("cancel");  // the file dialog: no error, nothing chosen
  reply("click", "cmdCancel");
  // Show() is true for a cancelled dialog too, since it did close; mConfirmed is what tells OK
  // from Cancel.
  EXPECT_TRUE(dialog.Show());
  EXPECT_EQ(dialog.CommonDialog1().Filter, "(*.htm)|*.htm|(*.html)|*.html");
  // Cancelling the file dialog must leave the path typed earlier, while mSourceFile stays empty
  // because nothing was confirmed.
  EXPECT_EQ(dialog.form().control("txtSource(0)")->Text, "/kept.htm");
  EXPECT_FALSE(dialog.mConfirmed);
  EXPECT_EQ(dialog.mSourceFile, "");
  EXPECT_TRUE(host.scripted.shown().empty());
}

// frmExportPolicy -------------------------------------------------------

class ExportDialogTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    testsupport::write_text(source(), "[Keywords]\r\n1=1,3,<SCRIPT\r\n");
  }
  fs::path source() const { return sysroot.path() / "install" / "Policies" / "web0.ini"; }
  fs::path exports() const { return sysroot.path() / "exports"; }
  std::string remembered() const {
    std::string path;
    platform::read_registry_string(common::INSTALL_ROOT_KEY, "PolicyExportPath", path);
    return path;
  }
  // The dialog with the remembered folder and `prompted` as the browsed one.
  std::unique_ptr<frmExportPolicy> dialog(const std::string& prompted = "") {
    auto d = std::make_unique<frmExportPolicy>(
        g, [this, prompted](const std::string& start, const std::string& caption) {
          prompts.push_back(caption + "|" + start);
          return prompted;
        });
    d->mSourcePolicyFile = source().string();
    return d;
  }
  std::vector<std::string> prompts;
};

TEST_F(ExportDialogTest, ExportWaitsForAFolder) {
  auto d = dialog((exports() / "new").string());
  // Loaded ahead of Show() so the state before any reply can be checked: with no folder, Export is
  // disabled.
  d->form().Load();
  EXPECT_FALSE(d->form().control("cmdExport")->Enabled);
  EXPECT_EQ(d->form().Caption, text(1900));
  reply("click", "cmdBrowse");
  reply("click", "cmdExport");  // the folder is missing: created on Yes
  host.scripted.answer(Answer::Yes);
  EXPECT_TRUE(d->Show());
  // Nothing follows the bar because no folder was remembered, so browsing starts from an empty
  // path.
  EXPECT_EQ(prompts, std::vector<std::string>{text(1820) + "|"});
  // The order counts: the question about the missing folder comes first, the closing message after
  // the copy.
  EXPECT_EQ(box_texts(),
            (std::vector<std::string>{(exports() / "new").string() + " " + text(2162), text(2161)}));
  EXPECT_EQ(testsupport::read_text(exports() / "new" / "VGRD_Policy.ini"), testsupport::read_text(source()));
  EXPECT_EQ(remembered(), (exports() / "new").string());
}

TEST_F(ExportDialogTest, ExistingExportIsReplacedOnlyOnYes) {
  struct Case {
    Answer replace;
    bool closed;
    const char* content;
  };
  // A null content means the export must equal the source file; "old" means it was left untouched.
  for (const Case& c : {Case{Answer::No, false, "old"}, Case{Answer::Yes, true, nullptr}}) {
    SCOPED_TRACE(c.replace == Answer::Yes ? "yes" : "no");
    // Drops the boxes of the previous case, so the comparison below sees this case's alone.
    host.scripted.clear();
    testsupport::write_text(exports() / "VGRD_Policy.ini", "old");
    // Saved before the dialog is built, which lets Export be clicked without browsing.
    common::SavePolicyExportPath(g, exports().string());
    auto d = dialog();
    reply("click", "cmdExport");
    host.scripted.answer(c.replace);
    EXPECT_EQ(d->Show(), c.closed);  // a dialog left open is dismissed by the runner
    std::string wanted = c.content ? c.content : testsupport::read_text(source());
    EXPECT_EQ(testsupport::read_text(exports() / "VGRD_Policy.ini"), wanted);
    std::vector<std::string> texts{text(2160)};
    if (c.closed) texts.push_back(text(2161));
    EXPECT_EQ(box_texts(), texts);
  }
}

TEST_F(ExportDialogTest, FailedCopyIsReportedAndNotRemembered) {
  common::SavePolicyExportPath(g, "/remembered");
  auto d = dialog(exports().string());
  // With the folder in place no creation question is asked, leaving the failure as the only box.
  fs::create_directories(exports());
  policy::testing::fail_writes_to(exports() / "VGRD_Policy.ini");
  reply("click", "cmdBrowse");
  reply("click", "cmdExport");
  EXPECT_FALSE(d->Show());  // still open after the failure
  // A failed copy must not leave a partial file behind.
  EXPECT_FALSE(fs::exists(exports() / "VGRD_Policy.ini"));
  // The browsed folder differs from the remembered one, so this would catch a path saved on Browse
  // or before the copy succeeded.
  EXPECT_EQ(remembered(), "/remembered");
  ASSERT_EQ(host.scripted.shown().size(), 1u);
  // Only the start is compared: rfind from position 0 can match nowhere else.
  EXPECT_EQ(host.scripted.shown()[0].text.rfind("Export:err:", 0), 0u) << host.scripted.shown()[0].text;
  EXPECT_TRUE(host.logged_prefix("Source:err:" + source().string() + " -Dest:err: "));
}

}  // namespace
}  // namespace sites
