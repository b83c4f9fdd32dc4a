// The importer's start: folders from the command line, the registry or the
// dialog, and whether the upgrade runs.
#include "importer/start.h"

#include <gtest/gtest.h>

#include <deque>
#include <sstream>

#include "common/testing/fake_host.h"
#include "importer/command_line.h"
#include "importer/frm_main.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"
#include "platform/ui/current_presenter.h"
#include "platform/ui/form.h"

namespace {

using testsupport::write_text;

// Answers the dialogs from a queue; notes the main dialog as it first meets it.
struct DialogRunner : ui::ModalPresenter {
  // Takes over as the current presenter for as long as the object lives and puts the former one
  // back at the end, so one test's queue never answers another's dialogs.
  DialogRunner() { previous = ui::set_current_presenter(this); }
  ~DialogRunner() override { ui::set_current_presenter(previous); }
  // A message box that reaches the presenter is answered OK and uses up no queued reply.
  ui::Answer show(const ui::MessageBox&) override { return ui::Answer::OK; }
  // One queue serves whichever modal comes here, so a test lists its replies in the order the
  // dialogs need them, across dialogs. Returns true once the modal stops waiting, and false when
  // the queue runs dry first, so a test short of replies ends instead of hanging.
  bool run_modal(ui::Modal& m) override {
    auto* form = dynamic_cast<ui::Form*>(&m);
    // The main dialog's state is noted before any reply is given: importEnabled and the two boxes
    // show what Main passed in, not what the replies made of it.
    if (form != nullptr && form->name == "frmMain" && !seenMain) {
      seenMain = true;
      importEnabled = form->control("cmdImport")->Enabled;
      sourceBox = form->control("txtSourceFolder")->Text;
      destBox = form->control("txtDestFolder")->Text;
    }
    while (m.waiting()) {
      if (answers.empty()) return false;
      // The reply leaves the queue before it is given, so a modal opened while this one handles it
      // would start with the next reply rather than the same one again.
      ui::Reply a = answers.front();
      answers.pop_front();
      std::string error;
      // A refused reply fails the test but does not stop it; the loop goes on with the next one.
      if (!m.answer(a, error)) ADD_FAILURE() << error;
    }
    return true;
  }
  ui::ModalPresenter* previous = nullptr;
  std::deque<ui::Reply> answers;
  bool seenMain = false;
  bool importEnabled = false;
  std::string sourceBox, destBox;
};

// Runs Main against a temporary system root, with the upgrade replaced by a counter. ctx and
// options live for the whole test, so a second run starts from what the first left in them, apart
// from the fields Main resets.
class StartTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    root = sysroot.path().string();
    ctx.g.gHost = &host;
    ctx.g.gAppTitle = "vg-import";
    ASSERT_TRUE(platform::write_registry_string(
        "SYSTEM\\CurrentControlSet\\Control\\ComputerName\\ComputerName", "ComputerName", "WEBHOST01"));
    // Each folder serves one kind of case: old and new are complete installs, "old dir" has a
    // blank that splits it into two arguments, bare exists but has no policies folder, and reg has
    // one in lower case, which policies_folder_of must find and name as it is.
    std::filesystem::create_directories(root + "/old/Policies");
    std::filesystem::create_directories(root + "/new/Policies");
    std::filesystem::create_directories(root + "/old dir/Policies");
    std::filesystem::create_directories(root + "/bare");
    std::filesystem::create_directories(root + "/reg/policies");
    // Succeeds without doing anything, so EXIT_CLEAN here means only that Main got as far as the
    // upgrade; upgrades tells how often.
    options.performUpgrade = [this](importer::UpgradeContext&) {
      ++upgrades;
      return true;
    };
  }
  int run(std::vector<std::string> args) {
    options.args = std::move(args);
    return importer::Main(ctx, options);
  }

  common::testing::FakeHost host;
  importer::UpgradeContext ctx;
  importer::StartOptions options;
  DialogRunner runner;
  std::string root;
  int upgrades = 0;
};

TEST(GetArgValue, Switches) {
  using Args = std::vector<std::string>;
  // A value runs on over the following arguments until the next switch, joined by blanks:
  // "/src=/a" and "b/" give "/a b". Outer blanks go, then one closing "/", so "/src=/" leaves
  // nothing and Main treats it as no folder given.
  struct Case {
    Args args;
    const char* name;
    std::string value;
  } cases[] = {
      {{"/src=/o/", "/dest=/n"}, "/src", "/o"},
      {{"/src=/o/", "/dest=/n"}, "/dest", "/n"},
      {{"/src", "/o", "/dest=/n"}, "/src", ""},  // no "=" directly after: no value
      {{"/src=/a", "b/", "/dest=/n"}, "/src", "/a b"},
      {{"/src=  /o  "}, "/src", "/o"},
      {{"/src=/"}, "/src", ""},
      {{"/dest=/n"}, "/src", ""},
      {{"/src=/o//"}, "/src", "/o/"},  // one trailing "/" only
  };
  for (const Case& c : cases)
    EXPECT_EQ(importer::GetArgValue(c.args, c.name), c.value) << c.args[0] << " " << c.name;
}

// Neither install key is in the registry, so this passes only if both folders are taken from the
// arguments. An accepted folder is not logged at once: its line comes after the GCN lines, when
// Main has settled both.
TEST_F(StartTest, CommandLineFoldersWithoutDialog) {
  EXPECT_EQ(run({"/src=" + root + "/old/", "/dest=" + root + "/new"}), importer::EXIT_CLEAN);
  EXPECT_EQ(ctx.sourceRoot, root + "/old");
  EXPECT_EQ(ctx.sourcePolicies, root + "/old/Policies/");
  EXPECT_EQ(ctx.destRoot, root + "/new");
  EXPECT_EQ(ctx.destPolicies, root + "/new/Policies/");
  EXPECT_FALSE(runner.seenMain);
  EXPECT_EQ(upgrades, 1);
  EXPECT_EQ(ctx.g.gMetabasePath, "IIS://WEBHOST01/W3Svc");
  EXPECT_EQ(host.lines, (std::vector<std::string>{
                            "GCN:enter", "GCN:exit:ok", "Main:source:" + root + "/old/Policies/:command line",
                            "Main:destination:" + root + "/new/Policies/:command line"}));
}

// Each case: the folders the run takes, and the lines that tell which it uses
// and why a folder given on the command line was passed over.
TEST_F(StartTest, FoldersFromCommandLineOrRegistry) {
  const std::string oldKey = "registry, HKLM\\Software\\Norvane\\Veyrguard Path";
  const std::string newKey = "registry, HKLM\\Software\\Norvane\\Veyrguard2 Path";
  // The cases share one registry, and a value written by one stays for those after it. A "-"
  // therefore means "not written by this case", and is used only where the command line supplies
  // that folder.
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string oldRegistry, newRegistry;  // "-": not written
    std::string sourceRoot, sourcePolicies, destRoot, destPolicies;
    std::vector<std::string> told;  // the "Main:" lines of the log
  } cases[] = {
      {"missing Policies: registry",
       {"/src=" + root + "/bare", "/dest=" + root + "/new"},
       root + "/reg",
       "-",
       root + "/reg",
       root + "/reg/policies/",
       root + "/new",
       root + "/new/Policies/",
       {"Main:/src:" + root + "/bare:passed over:it has no Policies folder",
        "Main:source:" + root + "/reg/policies/:" + oldKey,
        "Main:destination:" + root + "/new/Policies/:command line"}},
      {"switch without =: registry",
       {"/src", root + "/old", "/dest=" + root + "/new"},
       root + "/reg",
       "-",
       root + "/reg",
       root + "/reg/policies/",
       root + "/new",
       root + "/new/Policies/",
       {"Main:/src::passed over:no folder after /src= (write /src=<install folder>)",
        "Main:source:" + root + "/reg/policies/:" + oldKey,
        "Main:destination:" + root + "/new/Policies/:command line"}},
      {"blanks in a path",
       {"/src=" + root + "/old", "dir", "/dest=" + root + "/new"},
       "-",
       "-",
       root + "/old dir",
       root + "/old dir/Policies/",
       root + "/new",
       root + "/new/Policies/",
       {"Main:source:" + root + "/old dir/Policies/:command line",
        "Main:destination:" + root + "/new/Policies/:command line"}},
      {"registry only",
       {},
       root + "/reg",
       root + "/new",
       root + "/reg",
       root + "/reg/policies/",
       root + "/new",
       root + "/new/Policies/",
       {"Main:source:" + root + "/reg/policies/:" + oldKey,
        "Main:destination:" + root + "/new/Policies/:" + newKey}},
      {"/dest without a Policies folder: the registry's",
       {"/src=" + root + "/old", "/dest=" + root + "/bare"},
       "-",
       root + "/reg",
       root + "/old",
       root + "/old/Policies/",
       root + "/reg",
       root + "/reg/policies/",
       {"Main:/dest:" + root + "/bare:passed over:it has no Policies folder",
        "Main:source:" + root + "/old/Policies/:command line",
        "Main:destination:" + root + "/reg/policies/:" + newKey}},
      {"/dest that does not exist: the registry's",
       {"/src=" + root + "/old", "/dest=" + root + "/none"},
       "-",
       root + "/reg",
       root + "/old",
       root + "/old/Policies/",
       root + "/reg",
       root + "/reg/policies/",
       {"Main:/dest:" + root + "/none:passed over:no such folder",
        "Main:source:" + root + "/old/Policies/:command line",
        "Main:destination:" + root + "/reg/policies/:" + newKey}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.oldRegistry != "-") {
      ASSERT_TRUE(platform::write_registry_string(importer::OLD_INSTALL_KEY, "Path", c.oldRegistry));
    }
    if (c.newRegistry != "-") {
      ASSERT_TRUE(platform::write_registry_string(importer::NEW_INSTALL_KEY, "Path", c.newRegistry));
    }
    host.lines.clear();
    // The streams last for one pass, so options must be pointed at the new pair before each run.
    std::ostringstream out, err;
    options.out = &out;
    options.err = &err;
    EXPECT_EQ(run(c.args), importer::EXIT_CLEAN);
    EXPECT_EQ(ctx.sourceRoot, c.sourceRoot);
    EXPECT_EQ(ctx.sourcePolicies, c.sourcePolicies);
    EXPECT_EQ(ctx.destRoot, c.destRoot);
    EXPECT_EQ(ctx.destPolicies, c.destPolicies);
    EXPECT_FALSE(runner.seenMain);
    // The GCN lines are left out, as they are the same whatever folders are used.
    std::vector<std::string> told;
    for (const std::string& line : host.lines)
      if (line.starts_with("Main:")) told.push_back(line);
    EXPECT_EQ(told, c.told);
    // The person reads the same: what is used on standard output, what was passed over on errors.
    EXPECT_NE(out.str().find("vg-import: destination " + c.destPolicies + " (install folder " + c.destRoot),
              std::string::npos)
        << out.str();
    // Two lines tell the folders in use, so a third can only be one passed over: the registry-only
    // case has two and an empty error stream, the /bare cases have three.
    EXPECT_EQ(err.str().find("passed over") != std::string::npos, c.told.size() == 3) << err.str();
  }
}

// An empty registry value is a missing one: the dialog asks rather than the
// run working on a policies folder at the file system's root.
TEST_F(StartTest, EmptyRegistryPathAsksTheDialog) {
  // With an empty root, policies_folder_of would give "/Policies/". from_registry clears both
  // source fields instead, and that empty policies field is what makes Main open the dialog,
  // although the destination is already settled.
  ASSERT_TRUE(platform::write_registry_string(importer::OLD_INSTALL_KEY, "Path", ""));
  runner.answers = {{"click", "cmdExit"}};
  EXPECT_EQ(run({"/dest=" + root + "/new"}), importer::EXIT_NOT_RUN);
  EXPECT_TRUE(runner.seenMain);
  EXPECT_EQ(runner.sourceBox, "");
  EXPECT_EQ(ctx.sourceRoot, "");
  EXPECT_EQ(upgrades, 0);
}

// Main returns before it tells the folders in use, so even the source found in the registry leaves
// no "Main:" line.
TEST_F(StartTest, CloseLeavesOnlyTheComputerNameLines) {
  ASSERT_TRUE(platform::write_registry_string(importer::OLD_INSTALL_KEY, "Path", root + "/old"));
  runner.answers = {{"click", "cmdExit"}};
  EXPECT_EQ(run({}), importer::EXIT_NOT_RUN);
  EXPECT_FALSE(runner.importEnabled);
  EXPECT_EQ(runner.sourceBox, root + "/old/Policies/");
  EXPECT_EQ(runner.destBox, "");
  EXPECT_EQ(host.lines, (std::vector<std::string>{"GCN:enter", "GCN:exit:ok"}));
  EXPECT_EQ(upgrades, 0);
}

TEST_F(StartTest, BrowseAndImport) {
  ASSERT_TRUE(platform::write_registry_string(importer::OLD_INSTALL_KEY, "Path", root + "/old"));
  // The replies alternate between the main dialog and the folder dialog it opens. The refused
  // /bare closes the folder dialog too, as the next reply is already a click in the main one.
  runner.answers = {
      {"click", "cmdBrowse1"},
      {"set", "dirList=" + root + "/bare"},
      {"ok", ""},  // not a policies folder
      {"click", "cmdBrowse2"},
      {"set", "dirList=" + root + "/new/Policies"},
      {"ok", ""},
      {"click", "cmdImport"},
  };
  EXPECT_EQ(run({}), importer::EXIT_CLEAN);
  // Just one message, for /bare; the destination is accepted silently.
  ASSERT_EQ(host.scripted.shown().size(), 1u);
  EXPECT_EQ(host.scripted.shown()[0].text, importer::invalid_source_text(root + "/bare"));
  // The opening words are spelled out as well, since comparing with invalid_source_text alone
  // would pass whatever that function returns.
  EXPECT_TRUE(host.scripted.shown()[0].text.starts_with("Invalid Folder: " + root +
                                                        "/bare is not a policies folder"));
  EXPECT_EQ(host.scripted.shown()[0].title, "vg-import");
  // The refused folder left the source box unchanged, so from_dialog returns early and keeps the
  // root and policies folder found in the registry.
  EXPECT_EQ(ctx.sourceRoot, root + "/old");
  EXPECT_EQ(ctx.sourcePolicies, root + "/old/Policies/");
  EXPECT_EQ(ctx.destRoot, root + "/new");
  EXPECT_EQ(ctx.destPolicies, root + "/new/Policies/");
  EXPECT_EQ(upgrades, 1);
}

// A folder typed into the box counts as one browsed to: Import comes on.
TEST_F(StartTest, TypedFolderEnablesImport) {
  ASSERT_TRUE(platform::write_registry_string(importer::OLD_INSTALL_KEY, "Path", root + "/old"));
  // The path is typed without a closing "/": from_dialog adds it for destPolicies and cuts the
  // text before "/Policies" to get destRoot.
  runner.answers = {{"set", "txtDestFolder=" + root + "/new/Policies"}, {"click", "cmdImport"}};
  EXPECT_EQ(run({}), importer::EXIT_CLEAN);
  EXPECT_FALSE(runner.importEnabled) << "off until a destination is given";
  // An empty queue shows that the click on Import was reached and that the dialog did not close
  // before it.
  EXPECT_TRUE(runner.answers.empty());
  EXPECT_EQ(ctx.destRoot, root + "/new");
  EXPECT_EQ(ctx.destPolicies, root + "/new/Policies/");
  EXPECT_TRUE(host.logged("Main:destination:" + root + "/new/Policies/:dialog"));
  EXPECT_EQ(upgrades, 1);
}

// No folder is given anywhere, so Main needs the dialog; it logs that it cannot show one and
// returns before any upgrade.
TEST_F(StartTest, DialogThatCannotBeShownActsAsClose) {
  options.dialogAvailable = false;
  EXPECT_EQ(run({}), importer::EXIT_NOT_RUN);
  EXPECT_TRUE(host.logged("Dialog could not be shown."));
  EXPECT_FALSE(runner.seenMain);
}

TEST_F(StartTest, FailedUpgradeIsExitOne) {
  // Replaces the counting stub from SetUp; both folders are valid, so the exit code can come only
  // from the upgrade's false.
  options.performUpgrade = [](importer::UpgradeContext&) { return false; };
  EXPECT_EQ(run({"/src=" + root + "/old", "/dest=" + root + "/new"}), importer::EXIT_FAILED);
}

}  // namespace
