// The console contract: the control is created by its ProgID, answers its
// fixed results by name in any case, writes by-reference arguments back,
// refuses the later start-up steps before init1, and logs a console member
// that is missing instead of raising it.
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;

// Exercises the control through late-bound calls by member name, as a console would, and directly
// as a ManageSites object where its fields must be read. The start-up steps run in order: init1
// takes the console object, and init2 depends on it. Some tests stop before or partway through
// that sequence, while the Cleanup test starts from a fully started control.
class ConsoleContractTest : public testing::SitesTest {
 protected:
  // A failed creation is recorded without stopping here, since a fatal assertion cannot be used in
  // a function that returns a value. Callers that must not go on with null check the result
  // themselves.
  dispatch::ObjectRef created() {
    dispatch::ObjectRef object;
    EXPECT_FALSE(dispatch::create_object(PROG_ID, object).failed());
    return object;
  }
};

TEST_F(ConsoleContractTest, FixedResultsByNameInAnyCase) {
  dispatch::ObjectRef ctrl = created();
  ASSERT_NE(ctrl, nullptr);
  struct Case {
    const char* member;
    Variant expected;
  };
  // Each member gets one empty string argument. Results are compared as text, so a Boolean and its
  // string form would count as equal.
  for (const Case& c : {Case{"HasToolbar", Variant(true)}, Case{"hastoolbar", Variant(true)},
                        Case{"FinalizeLoad", Variant(true)}, Case{"GetGlobalCommands", Variant("")},
                        Case{"Cleanup", Variant(false)}, Case{"DISABLECOMPONENT", Variant(false)},
                        Case{"ProcessToolCommand", Variant(false)}}) {
    Variant result = dispatch::call(ctrl, c.member, {Variant("")});
    EXPECT_EQ(dispatch::CStr(result), dispatch::CStr(c.expected)) << c.member;
  }
  EXPECT_TRUE(
      dispatch::call(ctrl, "ProcessGBCommand", {Variant("a"), Variant("b"), Variant("c")}).is_empty());
  // Different arguments must give the same image list object, so identity is compared and not
  // content.
  Variant five = dispatch::call(ctrl, "GetOutlineImageList", {Variant(5)});
  Variant zero = dispatch::call(ctrl, "GetOutlineImageList", {Variant(0)});
  ASSERT_TRUE(five.is_object());
  EXPECT_EQ(five.object(), zero.object());
}

TEST_F(ConsoleContractTest, LaterStepsBeforeInit1ReturnFalseAndLogNothing) {
  dispatch::ObjectRef ctrl = created();
  // Clearing after creation keeps lines logged while the object was built out of the check below.
  clear_log();
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "init2")));
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "init3", {Variant(), Variant()})));
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "LoadData", {Variant()})));
  EXPECT_TRUE(debug_lines().empty());
  // The policy folder must not appear either, so the refused steps leave no trace on disk.
  EXPECT_FALSE(std::filesystem::exists(policies()));
}

// A console that lacks most members: each missing one is logged with the
// method's tag, and start-up goes on.
TEST_F(ConsoleContractTest, AMissingConsoleMemberIsLoggedNotRaised) {
  class BareConsole : public dispatch::TableObject {
   public:
    BareConsole() : TableObject("BareConsole") {
      // This member has to exist, because the errors about the others reach the debug log through
      // it.
      method("WriteDebugInfo", [](dispatch::Args& a) {
        console::write_debug_entry(dispatch::CStr(dispatch::optional_arg(a, 0)));
        return Variant();
      });
      property("LocalID", [](dispatch::Args&) { return Variant("409"); });
    }
  };
  dispatch::ObjectRef ctrl = created();
  // init1 still returns true with members missing, which is what lets init2 run on the same
  // control.
  EXPECT_TRUE(dispatch::CBool(dispatch::call(ctrl, "init1", {Variant(std::make_shared<BareConsole>())})));
  EXPECT_TRUE(logged_prefix("init1:err:"));
  EXPECT_TRUE(logged("init1:exit:ok"));
  EXPECT_TRUE(dispatch::CBool(dispatch::call(ctrl, "init2")));
  EXPECT_TRUE(logged_prefix("init2:err:"));
}

TEST_F(ConsoleContractTest, DisableComponentHidesTheGridAndTabs) {
  auto ctrl = std::make_shared<ManageSites>();
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "DisableComponent")));
  EXPECT_FALSE(ctrl->grid->Visible);
  EXPECT_FALSE(ctrl->tabSectionTabs->Visible);
}

TEST_F(ConsoleContractTest, TabsSitAboveTheGrid) {
  auto ctrl = std::make_shared<ManageSites>();
  // The size is set by hand and Layout called directly, as no window exists to do it. The grid
  // takes what the tabs leave: if they were 400 high, it would start at 400 and be 8600 high.
  ctrl->ScaleWidth = 12000;
  ctrl->ScaleHeight = 9000;
  ctrl->Layout();
  EXPECT_EQ(ctrl->tabSectionTabs->Height, 25 * ManageSites::kTwipsPerPixel);
  EXPECT_EQ(ctrl->grid->Top, ctrl->tabSectionTabs->Height);
  EXPECT_EQ(ctrl->grid->Height, 9000 - ctrl->tabSectionTabs->Height);
  EXPECT_EQ(ctrl->grid->Width, 12000);
}

// The policy folder is created under the spelling the filter reads.
TEST_F(ConsoleContractTest, AMissingPolicyFolderIsCreatedAsPolicies) {
  console::HostConfig config = testing::console_config(install());
  // The configured name differs from the created one only in case, so the two existence checks
  // below need a case-sensitive file system.
  config.policypath = "policies";
  auto console = std::make_shared<console::Console>(config);
  auto ctrl = std::make_shared<ManageSites>();
  // Fatal on failure, since init2 returns false until init1 has run.
  ASSERT_TRUE(ctrl->init1(Variant(std::static_pointer_cast<dispatch::Object>(console))));
  EXPECT_TRUE(ctrl->init2());
  EXPECT_TRUE(std::filesystem::is_directory(install() / "Policies"));
  EXPECT_FALSE(std::filesystem::exists(install() / "policies"));
  EXPECT_EQ(ctrl->globals().gPolicyPath, (install() / "Policies").string() + "/");
}

TEST_F(ConsoleContractTest, CleanupWithoutEditsLeavesThePolicyFiles) {
  auto ctrl = started_control();
  std::string before = policy_text("web0.ini") + policy_text("web1.ini");
  // Taken after start-up, which may itself write the files. A rewrite with the same text would
  // pass the text comparison, and the write time is there to catch it.
  auto stamp = std::filesystem::last_write_time(policies() / "web0.ini");
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "Cleanup")));
  EXPECT_EQ(policy_text("web0.ini") + policy_text("web1.ini"), before);
  EXPECT_EQ(std::filesystem::last_write_time(policies() / "web0.ini"), stamp);
}

}  // namespace
}  // namespace sites
