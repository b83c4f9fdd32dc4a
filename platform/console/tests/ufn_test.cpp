// The /ufn start: argv exactly {program, "/ufn", product}, the system root from the
// environment, the site policy manager started quiet with UpdateRequest, Cleanup last.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/console/tests/console_fixture.h"

namespace {

using consoletest::ConsoleTest;

class UfnTest : public ConsoleTest {
 protected:
  void SetUp() override {
    ConsoleTest::SetUp();
    register_control("VGRD_Sites.ManageSites");
    // The /ufn command line carries no --root, so the root has to come from [FolderNames] in
    // console.ini.
    testsupport::write_text(sysroot.path() / "console" / "console.ini",
                            "[FolderNames]\nRoot=" + root() + "\n");
  }
};

TEST_F(UfnTest, UsageErrorsChangeNothing) {
  struct Case {
    std::vector<std::string> args;
    bool env;
  } cases[] = {{{"/ufn", "Other"}, true},
               {{"/ufn", "Veyrguard"}, false},
               {{"/ufn"}, true},
               {{"/ufn", "Veyrguard", "x"}, true}};
  for (const auto& c : cases) {
    auto r = run(c.args, "", c.env);
    EXPECT_EQ(r.status, 2) << r.err;
    // Each case ends with status 2 before a ConsoleSession is created, so no control has run and
    // left a trace.
    EXPECT_FALSE(std::filesystem::exists(sysroot.path() / "testcontrol"));
    EXPECT_FALSE(std::filesystem::exists(sysroot.path() / "console" / "debug.log"));
  }
}

TEST_F(UfnTest, StartsQuietWithUpdateRequestAndCleansUp) {
  // The product is compared without regard to case, so both spellings must start the manager.
  for (const char* product : {"Veyrguard", "VEYRGUARD"}) {
    auto r = run({"/ufn", product});
    EXPECT_EQ(r.status, 0) << r.err;
  }
  EXPECT_NE(debug_log().find("init1:locale=409:quiet=True"), std::string::npos);
  EXPECT_NE(debug_log().find("LoadData:update=True"), std::string::npos);
  std::string members = calls();
  // The first three lines take 6 characters each and "LoadData\n" takes 9, so 27 characters cover
  // exactly the four start-up calls in order.
  EXPECT_EQ(members.substr(0, 27), "init1\ninit2\ninit3\nLoadData\n");
  EXPECT_EQ(members.rfind("Cleanup\n"), members.size() - 8);
}

TEST_F(UfnTest, AStepReturningFalseGivesOne) {
  for (const char* step : {"init1", "init3", "LoadData"}) {
    SCOPED_TRACE(step);
    testsupport::write_text(std::filesystem::path(root()) / "fail-step", step);
    // Cleared for each step, so a Cleanup recorded by the previous run cannot satisfy the check
    // below.
    std::filesystem::remove_all(sysroot.path() / "testcontrol");
    auto r = run({"/ufn", "Veyrguard"});
    // A failed start gives 1, unlike the 2 of a usage error, and run_ufn still goes on to cleanup.
    EXPECT_EQ(r.status, 1);
    std::string members = calls();
    EXPECT_EQ(members.rfind("Cleanup\n"), members.size() - 8);
  }
}

}  // namespace
