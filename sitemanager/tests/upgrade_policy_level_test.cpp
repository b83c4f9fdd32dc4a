// The policy level of web0.ini: the byte 160 taken off the forbidden-byte
// lists once, and the installer's e-mail address taken from temp.ini.
#include "platform/profile.h"
#include "sitemanager/tests/sites_fixture.h"

namespace sites {
namespace {

using dispatch::Variant;

// Tests of UpgradePolicyLevel write web0.ini and temp.ini first, then take a control from
// initialised() and make the call themselves, so its error can be checked. The start-up test uses
// started_control() instead and sees the upgrade through the files and the log.
class UpgradePolicyLevelTest : public testing::SitesTest {
 protected:
  // EXPECT records a failed init but still returns the control, since ASSERT cannot be used in a
  // function that returns a value.
  std::shared_ptr<ManageSites> initialised() {
    auto ctrl = std::make_shared<ManageSites>();
    EXPECT_TRUE(ctrl->init1(Variant(std::static_pointer_cast<dispatch::Object>(host))));
    EXPECT_TRUE(ctrl->init2());
    return ctrl;
  }
  std::string web0(const char* section, const char* key) {
    return platform::profile_read(policies() / "web0.ini", section, key, "<none>");
  }
  std::filesystem::path tempIni() const { return install() / "temp.ini"; }
};

// A [Shellcode] value before and after the first upgrade.
TEST_F(UpgradePolicyLevelTest, TheFirst160LeavesTheForbiddenBytes) {
  struct Case {
    std::string before;
    std::string after;
  };
  // The upgrade looks for ",160," and cuts four characters after the first comma, so
  // "1,128,160,161" becomes "1,128,161". A 160 at either end lacks one of the commas and stays, a
  // second 160 stays too, and 1600 does not match.
  for (const Case& c : {Case{"1,128,160,161", "1,128,161"}, Case{"1,160", "1,160"}, Case{"160,1", "160,1"},
                        Case{"1,160,5,160,6", "1,5,160,6"}, Case{"1,1600,16", "1,1600,16"}}) {
    SCOPED_TRACE(c.before);
    // No [Update] section is written, so Level reads as empty and each case starts from the first
    // level.
    testsupport::write_text(policies() / "web0.ini", "[Shellcode]\nURL=" + c.before + "\nQuery=" + c.before +
                                                         "\nHeader=" + c.before + "\nPost=" + c.before +
                                                         "\n");
    // Written anew for each case, because a successful upgrade deletes it.
    testsupport::write_text(tempIni(), "[Variables]\nEMAIL=admin@example.org\n");
    auto ctrl = initialised();
    EXPECT_FALSE(dispatch::attempt([&] { ctrl->UpgradePolicyLevel(); }).failed());
    for (const char* key : {"URL", "Query", "Header", "Post"})
      EXPECT_EQ(web0("Shellcode", key), c.after) << key;
    EXPECT_EQ(web0("Update", "Level"), "2");
    EXPECT_EQ(web0("Variables", "EMAIL"), "admin@example.org");
    EXPECT_EQ(web0("Variables", "DOMAIN"), "");
    EXPECT_FALSE(std::filesystem::exists(tempIni()));
  }
}

TEST_F(UpgradePolicyLevelTest, ALevelAlreadyReachedKeepsTheLists) {
  testsupport::write_text(policies() / "web0.ini", "[Shellcode]\nURL=1,128,160,161\n[Update]\nLevel=1\n");
  auto ctrl = initialised();
  // Level 1 skips the list pass, and with no temp.ini to delete the call raises before it writes
  // level 2 or any [Variables] entry.
  EXPECT_EQ(dispatch::attempt([&] { ctrl->UpgradePolicyLevel(); }).number, dispatch::err::FileNotFound);
  EXPECT_EQ(web0("Shellcode", "URL"), "1,128,160,161");
  EXPECT_EQ(web0("Update", "Level"), "1");
  EXPECT_EQ(web0("Variables", "EMAIL"), "<none>");
}

// Start-up with and without the installer's temp.ini.
TEST_F(UpgradePolicyLevelTest, StartUpRaisesTheLevelAsFarAsItCan) {
  {
    auto ctrl = started_control();
    // Level 1 is committed before the missing temp.ini raises, so it survives the error, and
    // start-up still logs a normal exit.
    EXPECT_EQ(web0("Update", "Level"), "1");
    EXPECT_TRUE(logged("loaddata:err:File not found"));
    EXPECT_TRUE(logged("loaddata:exit:ok"));
  }
  testsupport::write_text(tempIni(), "[Variables]\nEMAIL=webmaster@example.org\n");
  // Without this the error logged by the first start would fail the last check below.
  clear_log();
  host = make_console();
  auto ctrl = started_control();
  EXPECT_EQ(web0("Update", "Level"), "2");
  EXPECT_EQ(web0("Variables", "EMAIL"), "webmaster@example.org");
  EXPECT_FALSE(std::filesystem::exists(tempIni()));
  EXPECT_FALSE(logged_prefix("loaddata:err:"));
}

}  // namespace
}  // namespace sites
