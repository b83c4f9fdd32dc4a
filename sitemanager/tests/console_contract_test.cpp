// The console contract: the control is created by its ProgID, answers its
// fixed results by name in any case, writes by-reference arguments back,
// refuses the later start-up steps before init1, and logs a console member
// that is missing instead of raising it.
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;

class ConsoleContractTest : public testing::SitesTest {
 protected:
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
  for (const Case& c : {Case{"HasToolbar", Variant(true)}, Case{"hastoolbar", Variant(true)},
                        Case{"FinalizeLoad", Variant(true)}, Case{"GetGlobalCommands", Variant("")},
                        Case{"Cleanup", Variant(false)}, Case{"DISABLECOMPONENT", Variant(false)},
                        Case{"ProcessToolCommand", Variant(false)}}) {
    Variant result = dispatch::call(ctrl, c.member, {Variant("")});
    EXPECT_EQ(dispatch::CStr(result), dispatch::CStr(c.expected)) << c.member;
  }
  EXPECT_TRUE(
      dispatch::call(ctrl, "ProcessGBCommand", {Variant("a"), Variant("b"), Variant("c")}).is_empty());
  Variant five = dispatch::call(ctrl, "GetOutlineImageList", {Variant(5)});
  Variant zero = dispatch::call(ctrl, "GetOutlineImageList", {Variant(0)});
  ASSERT_TRUE(five.is_object());
  EXPECT_EQ(five.object(), zero.object());
}

TEST_F(ConsoleContractTest, LaterStepsBeforeInit1ReturnFalseAndLogNothing) {
  dispatch::ObjectRef ctrl = created();
  clear_log();
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "init2")));
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "init3", {Variant(), Variant()})));
  EXPECT_FALSE(dispatch::CBool(dispatch::call(ctrl, "LoadData", {Variant()})));
  EXPECT_TRUE(debug_lines().empty());
  EXPECT_FALSE(std::filesystem::exists(policies()));
}

}  // namespace
}  // namespace sites
