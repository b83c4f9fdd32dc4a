// The web-application presets: the rows a switch relaxes, and the URL
// policies of the applications' paths as the filter enforces them.
#include "policy/web_app_presets.h"

#include <gtest/gtest.h>

#include "filter_fixture.h"
#include "policy/record_changes.h"

namespace {

using policy::Row;
using testsupport::read_text;

// Drives the switches of web applications through the store, then looks at both the policy files
// and the filter's answers. switch_app loads a node, edits the switch's row, records it and saves,
// so the checks after it see files on disk rather than pending edits. The tests that call
// EnableOWA and EnableFPSE stop short of saving and read the store's rows instead, with the
// pending changes emptied first. The last test passes the grid by and hands rows straight to
// UFVES, with site files it wrote itself.
class PresetTest : public policytest::FilterStoreTest {
 protected:
  void SetUp() override {
    FilterStoreTest::SetUp();
    policy::config::install_presets(*store);
  }
  // Switches an application at a node the way the grid does, and saves.
  void switch_app(const std::string& webId, const std::string& url, const std::string& key,
                  const char* state) {
    show(webId, url);
    store->currentSection = "Web Applications";
    Row row = shown("Web Applications", key);
    // A failed ASSERT leaves switch_app alone, not the calling test, which then runs on with
    // nothing switched.
    ASSERT_NE(row.key, "<none>");
    row.values[0] = state;
    policy::config::AddAttributes(*store, row.key, row);
    // Only switching on relaxes further rows; for "0" the switch's own row is all that is recorded
    // before the save.
    if (std::string(state) == "1") store->enablePreset(key);
    save(webId, url);
  }
  // Looks at the body rather than the status: the alert page holds "Reference ID", a plain 404
  // does not.
  bool alert_page(const std::string& target) {
    return response("GET", target).body().find("Reference ID") != std::string::npos;
  }
};

TEST_F(PresetTest, FrontPageAtASiteOpensItsPathAndMethodsUntilSwitchedOff) {
  ASSERT_TRUE(alert_page("/_vti_bin/missing"));
  ASSERT_EQ(status("PROPFIND", "/x.htm"), 406);
  switch_app("1", "/", "FrontpageServerExtensions", "1");
  EXPECT_FALSE(alert_page("/_vti_bin/missing"));
  EXPECT_EQ(status("GET", "/_vti_bin/missing"), 404);
  // The relaxation belongs to /_vti_bin, so a missing file elsewhere must still meet the alert
  // page.
  EXPECT_TRUE(alert_page("/missing"));
  for (const char* method : {"POST", "OPTIONS", "PROPFIND"})
    EXPECT_NE(status(method, "/x.htm"), 406) << method;

  // A new PolicyFiles for each call reads the site file as the last save left it; one kept across
  // saves could answer from an earlier read.
  auto entry = [&] {
    policy::PolicyFiles files;
    return policy::config::FindURL(files, policies() / "web1.ini", "/_vti_bin");
  };
  ASSERT_TRUE(entry());
  // The name is taken now, because the entry that holds it is gone once the switch is off.
  std::filesystem::path urlFile = policies() / (entry()->name + ".ini");
  EXPECT_EQ(read_text(urlFile), "[IfFileExist]\r\nCheck=0\r\n");

  switch_app("1", "/", "FrontpageServerExtensions", "0");
  EXPECT_TRUE(alert_page("/_vti_bin/missing"));
  EXPECT_FALSE(entry());
  EXPECT_FALSE(std::filesystem::exists(urlFile));
}

TEST_F(PresetTest, GlobalSwitchReachesEachSiteWithoutItsOwn) {
  // Site 2 holds its own "0", so the global switch must pass it by; site 1 has no value of its own
  // and follows the global one.
  ASSERT_TRUE(
      platform::profile_write(policies() / "web2.ini", "Web Applications", "FrontpageServerExtensions", "0"));
  const std::string web2 = read_text(policies() / "web2.ini");
  switch_app("0", "GLOBAL", "FrontpageServerExtensions", "1");
  // The global node gets neither a URL policy file nor a [url] line; the path's policy goes to the
  // sites.
  EXPECT_FALSE(std::filesystem::exists(policies() / "web0-0.ini"));
  EXPECT_EQ(own("web0.ini", "url", "1"), "<none>");
  EXPECT_EQ(read_text(policies() / "web2.ini"), web2);
  policy::PolicyFiles files;
  auto entry = policy::config::FindURL(files, policies() / "web1.ini", "/_vti_bin");
  ASSERT_TRUE(entry);
  EXPECT_EQ(own(entry->name + ".ini", "IfFileExist", "Check"), "0");
  EXPECT_FALSE(alert_page("/_vti_bin/missing"));
}

TEST_F(PresetTest, PresetsChangeOnlyTheStateAndTheAuthorizationSize) {
  struct Case {
    const char* before;  // Authorization: switch,size
    const char* after;
  };
  // A size below 6000 is lifted to it, a larger one is kept, and the switch ends on: 4000 becomes
  // 6000, while 8000 stays and just its switch turns. The last two rows meet both already, so they
  // must leave nothing pending.
  for (const Case& c : {Case{"1,4000", "1,6000"}, Case{"0,8000", "1,8000"}, Case{"1,7000", "1,7000"},
                        Case{"1,40000", "1,40000"}}) {
    SCOPED_TRACE(c.before);
    ASSERT_TRUE(platform::profile_write(policies() / "web0.ini", "Buffers", "Authorization", c.before));
    ASSERT_TRUE(platform::profile_write(policies() / "web0.ini", "Shellcode", "Post", "1,128,129,255"));
    show("1", "/");
    store->pending = policy::PendingChanges();
    Row post = shown("Shellcode", "Post");
    ASSERT_EQ(post.values[0], "1");
    policy::config::EnableOWA(*store);
    Row relaxed = shown("Shellcode", "Post");
    EXPECT_EQ(relaxed.values[0], "0");
    EXPECT_EQ(std::vector(relaxed.values.begin() + 1, relaxed.values.end()),
              std::vector(post.values.begin() + 1, post.values.end()));
    Row auth = shown("Buffers", "Authorization");
    EXPECT_EQ(auth.values[0] + "," + auth.values[2], c.after);
    // Buffers may have no pending rows at all, hence the null check; the Methods lookups below go
    // without one, as the preset changes that section in each case.
    const policy::SectionRows* pendingBuffers = store->pending.editedRows.find("Buffers");
    EXPECT_EQ(pendingBuffers != nullptr && pendingBuffers->contains("Authorization"),
              std::string(c.before) != c.after);
    EXPECT_TRUE(store->pending.editedRows.find("Methods")->contains("9"));   // PROPFIND
    EXPECT_FALSE(store->pending.editedRows.find("Methods")->contains("3"));  // POST is FrontPage's
  }
}

TEST_F(PresetTest, FrontPageFolderOnlyOnWindows2000) {
  for (const char* os : {"Windows 2000", "Windows NT 4.0"}) {
    SCOPED_TRACE(os);
    store->osName = os;
    show("1", "/");
    store->pending = policy::PendingChanges();
    store->siteData.set("Folders", policy::SectionRows());
    // A reference into the store, so the expectations below read what EnableFPSE wrote there.
    auto& folders = *store->siteData.find("Folders");
    folders.set("1", Row{"1", {"0", "C:/other"}});
    folders.set(
        "2",
        Row{"2",
            {"0", "C:\\Program Files\\Common Files\\Microsoft Shared\\Web Server Extensions\\40\\isapi"}});
    folders.set(
        "3",
        Row{"3", {"0", "D:/program files/common files/microsoft shared/web server extensions/40/isapi/x"}});
    policy::config::EnableFPSE(*store);
    const bool windows2000 = std::string(os) == "Windows 2000";
    EXPECT_EQ(folders.find("1")->values[0], "0");
    EXPECT_EQ(folders.find("2")->values[0], windows2000 ? "1" : "0");
    EXPECT_EQ(folders.find("3")->values[0], "0");  // only the first match is looked at
  }
}

// Where a switch's URL policies go when the site file is unusual.
TEST_F(PresetTest, SwitchUrlPoliciesOfUnusualSiteFiles) {
  const std::filesystem::path folder = sysroot.path() / "x.ini.d";
  const Row on{"FrontpageServerExtensions", {"1", "FrontpageServerExtensions"}};
  const Row off{"FrontpageServerExtensions", {"0", "FrontpageServerExtensions"}};
  struct Case {
    const char* name;
    const char* site;  // the site file's text
    const Row* row;
    const char* after;  // the site file's text afterwards
  };
  // In the last case key 1 and the name web7-0 are taken, so the new line gets key 2 and the name
  // web7-1; its middle field, 1, is the key of the root entry, its parent.
  const Case cases[] = {
      {"no root entry: skipped", "[url]\r\n", &on, "[url]\r\n"},
      {"off without an entry: nothing allocated", "[url]\r\n1=web7-0,0,/\r\n", &off,
       "[url]\r\n1=web7-0,0,/\r\n"},
      {"on: the file beside the site file", "[url]\r\n1=web7-0,0,/\r\n", &on,
       "[url]\r\n1=web7-0,0,/\r\n2=web7-1,1,/_vti_bin\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A web7-1.ini left by another case would upset the check on created files.
    std::filesystem::remove_all(folder);
    testsupport::write_text(folder / "web7.ini", c.site);
    policy::PolicyFiles files;
    policy::config::UFVES(*store, files, "FPSE", folder / "web7.ini", *c.row, "7");
    std::string failed;
    ASSERT_TRUE(files.commit(failed)) << failed;
    EXPECT_EQ(read_text(folder / "web7.ini"), c.after);
    const bool created = c.row == &on && std::string(c.after).find("web7-1") != std::string::npos;
    EXPECT_EQ(std::filesystem::exists(folder / "web7-1.ini"), created);
  }
  // Left by the first case, whose site file lacks the root entry that /_vti_bin needs as its
  // parent.
  EXPECT_TRUE(
      host.logged("UFVES:err:" + (folder / "web7.ini").string() + " has no entry for /, /_vti_bin skipped"));
}

}  // namespace
