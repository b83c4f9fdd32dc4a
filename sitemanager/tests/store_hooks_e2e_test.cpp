// The policy store as the shipped control runs it, on two sites: a save
// carried down to the URL policies below it, the web-application presets,
// folder keys per site, catalog keys and the folder prompt. Edits go through
// vg-console in script mode; what the running filter answers shows the result.
#include <map>

#include "policy/web_sites.h"
#include "sitemanager/tests/two_sites_fixture.h"

namespace sites {
namespace {

namespace fs = std::filesystem;

class StoreHooksTest : public testing::TwoSitesTest {
 protected:
  static constexpr const char* START = "expand DetectedComputerName\n";
  static constexpr const char* APPLY = "commit\ntool ID_VGRD_ApplyChanges\n";

  // The steps that show a tab of a node ("allwebs", "Web1", ...).
  static std::string shown(const std::string& node, const std::string& tab) {
    return std::string(START) + "select " + node + "\ntab \"" + tab + "\"\n";
  }
  // Ticks or clears the check box of the row showing `text` in a tab, and applies.
  void toggle(const std::string& node, const std::string& tab, const std::string& text) {
    int row = grid_row(shown(node, tab), text);
    ASSERT_GT(row, 0) << text << " in " << tab << " of " << node;
    run_console(shown(node, tab) + "row " + std::to_string(row) + "\ntoggle 2\n" + APPLY);
  }
  int method(int sitePort, const std::string& name, const std::string& target = "/") {
    return request(sitePort, name, target).status;
  }
  // Adds a folder on a site's Folders tab, typed or picked with the cell
  // button in the folder dialog, and applies.
  void add_folder(const std::string& node, const fs::path& folder, bool picked = false) {
    fs::create_directories(folder);
    std::string pick = picked ? "answer text " + folder.string() + "\nanswer ok\ncellbutton 3\n"
                              : "type " + folder.string() + "\n";
    run_console(shown(node, "Folders") + "tool ID_VGRD_AddNewItem\n" + pick + APPLY);
  }
  // The entries of a section of a policy file, key -> value.
  std::map<std::string, std::string> entries(const std::string& file, const std::string& section) {
    std::map<std::string, std::string> found;
    for (const std::string& key : platform::profile_keys(policies() / file, section))
      found[key] = platform::profile_read(policies() / file, section, key, "");
    return found;
  }
  // `after` holds every entry of `before` unchanged and exactly one more,
  // whose value is `added`; its key.
  static std::string one_more(const std::map<std::string, std::string>& before,
                              const std::map<std::string, std::string>& after, const std::string& added) {
    std::string key;
    for (const auto& [k, v] : after) {
      auto old = before.find(k);
      if (old == before.end()) {
        EXPECT_TRUE(key.empty()) << "a second new entry " << k << "=" << v;
        EXPECT_EQ(v, added);
        key = k;
      } else {
        EXPECT_EQ(v, old->second) << "entry " << k << " changed";
      }
    }
    for (const auto& [k, v] : before) EXPECT_TRUE(after.count(k)) << "entry " << k << "=" << v << " lost";
    EXPECT_FALSE(key.empty()) << "no entry " << added;
    return key;
  }
};

// A site's "/" policy holds its own PUT; the global policy then says the
// same, so the copy below is redundant and goes; when the global policy
// takes PUT back, the filter refuses it on every site.
TEST_F(StoreHooksTest, GlobalChangeReachesTheUrlPoliciesBelowIt) {
  first_start();
  ASSERT_TRUE(arm()) << fake.lines.size();
  ASSERT_EQ(method(port, "PUT"), 406);

  toggle("Web1", "Methods", "PUT");
  std::string own = ini_value("web1-0.ini", "Methods", "5");
  ASSERT_EQ(own, "1,PUT");
  EXPECT_NE(method(port, "PUT"), 406);
  EXPECT_EQ(method(secondPort, "PUT"), 406);

  toggle("allwebs", "Methods", "PUT");
  EXPECT_EQ(ini_value("web0.ini", "Methods", "5"), "1,PUT");
  EXPECT_EQ(ini_value("web1-0.ini", "Methods", "5"), "<none>");  // now the same as inherited
  EXPECT_NE(method(secondPort, "PUT"), 406);

  toggle("allwebs", "Methods", "PUT");
  EXPECT_EQ(ini_value("web0.ini", "Methods", "5"), "0,PUT");
  EXPECT_EQ(method(port, "PUT"), 406);
  EXPECT_EQ(method(secondPort, "PUT"), 406);
  EXPECT_EQ(method(port, "GET"), 200);
}

// FrontPage Server Extensions switched on relaxes the site's rows and gives
// /_vti_bin a policy without the file check; switched off, that policy goes.
TEST_F(StoreHooksTest, FrontPagePresetOnAndOff) {
  first_start();
  // The shellcode check of post data on in the global policy, for the preset to switch off.
  std::string post = ini_value("web0.ini", "Shellcode", "Post");
  ASSERT_EQ(post.substr(0, 2), "0,");
  ASSERT_TRUE(
      platform::profile_write(policies() / "web0.ini", "Shellcode", "Post", ("1" + post.substr(1)).c_str()));
  ASSERT_TRUE(arm());
  ASSERT_EQ(method(port, "OPTIONS"), 406);
  e2e::HttpResponse alert = request(port, "GET", "/_vti_bin/missing.htm");
  ASSERT_EQ(alert.status, 404);
  ASSERT_NE(alert.body.find("Web Server Security Alert"), std::string::npos) << alert.body;

  toggle("Web1", "Web applications", "FrontPage Server Extensions");
  EXPECT_EQ(ini_value("web1.ini", "Web Applications", "FrontpageServerExtensions"), "1");
  EXPECT_EQ(ini_value("web1-0.ini", "Methods", "4"), "1,OPTIONS");
  EXPECT_EQ(ini_value("web1-0.ini", "Shellcode", "Post"), "0" + post.substr(1));
  EXPECT_EQ(ini_value("web1-0.ini", "Buffers", "PostQuery").substr(0, 2), "0,");
  EXPECT_EQ(ini_value("web1-0.ini", "Buffers", "QueryData").substr(0, 2), "0,");
  std::string entries = testsupport::read_text(policies() / "web1.ini");
  size_t at = entries.find(",/_vti_bin");
  ASSERT_NE(at, std::string::npos) << entries;
  std::string name = entries.substr(entries.rfind('=', at) + 1,
                                    entries.find(',', entries.rfind('=', at)) - entries.rfind('=', at) - 1);
  EXPECT_EQ(ini_value(name + ".ini", "IfFileExist", "Check"), "0");
  EXPECT_NE(method(port, "OPTIONS"), 406);
  EXPECT_EQ(method(secondPort, "OPTIONS"), 406);
  e2e::HttpResponse plain = request(port, "GET", "/_vti_bin/missing.htm");
  EXPECT_EQ(plain.status, 404);
  EXPECT_EQ(plain.body.find("Web Server Security Alert"), std::string::npos) << plain.body;
  EXPECT_NE(request(secondPort, "GET", "/_vti_bin/missing.htm").body.find("Web Server Security Alert"),
            std::string::npos);

  toggle("Web1", "Web applications", "FrontPage Server Extensions");
  EXPECT_EQ(ini_value("web1.ini", "Web Applications", "FrontpageServerExtensions"), "0");
  EXPECT_EQ(testsupport::read_text(policies() / "web1.ini").find("/_vti_bin"), std::string::npos);
  EXPECT_FALSE(fs::exists(policies() / (name + ".ini")));
  EXPECT_NE(request(port, "GET", "/_vti_bin/missing.htm").body.find("Web Server Security Alert"),
            std::string::npos);
}

// A folder added on one site takes a key free in that site's own file: the
// other site's file stays byte for byte, no entry of the site is replaced,
// and a folder switched off stays off.
TEST_F(StoreHooksTest, FolderAddedOnEachSiteLeavesTheOtherSiteAlone) {
  first_start();
  ASSERT_TRUE(arm());
  ASSERT_EQ(method(port, "GET", "/vdir/x.htm"), 200);
  const fs::path b = wwwroot() / "b", a = wwwroot() / "a", sub = shop() / "sub";

  std::string site2 = policy_text("web2.ini");
  auto folders = entries("web1.ini", "Folders");
  add_folder("Web1", b);
  EXPECT_EQ(policy_text("web2.ini"), site2);
  std::string bKey = one_more(folders, entries("web1.ini", "Folders"), "1," + b.string());
  EXPECT_EQ(method(port, "GET", "/vdir/x.htm"), 200);

  toggle("Web1", "Folders", b.string());
  EXPECT_EQ(ini_value("web1.ini", "Folders", bKey), "0," + b.string());
  folders = entries("web1.ini", "Folders");
  add_folder("Web1", a);
  EXPECT_EQ(policy_text("web2.ini"), site2);
  one_more(folders, entries("web1.ini", "Folders"), "1," + a.string());
  EXPECT_EQ(ini_value("web1.ini", "Folders", bKey), "0," + b.string());
  EXPECT_EQ(method(port, "GET", "/vdir/x.htm"), 200);

  std::string site1 = policy_text("web1.ini");
  folders = entries("web2.ini", "Folders");
  add_folder("Web2", sub, true);  // through the folder dialog
  EXPECT_EQ(policy_text("web1.ini"), site1);
  one_more(folders, entries("web2.ini", "Folders"), "1," + sub.string());
  EXPECT_EQ(method(port, "GET", "/vdir/x.htm"), 200);
}

// A [nextkeys] entry that is no number: a keyword added and one changed in
// the grid take keys above every key of the catalog, and no entry of the
// catalog or the policy is replaced.
TEST_F(StoreHooksTest, UnreadableNextKeyNeverReplacesAnEntry) {
  first_start();
  ASSERT_TRUE(platform::profile_write(policies() / "AllSections.ini", "nextkeys", "keywords", "abc"));
  auto catalog = entries("AllSections.ini", "All_keywords");
  auto global = entries("web0.ini", "Keywords");
  ASSERT_FALSE(catalog.empty());
  int highest = 0;
  for (const auto& [key, value] : catalog) highest = std::max(highest, std::atoi(key.c_str()));
  int iframe = grid_row(shown("allwebs", "Keywords"), "<IFRAME");
  ASSERT_GT(iframe, 0);

  run_console(shown("allwebs", "Keywords") + "tool ID_VGRD_AddNewItem\ntype NEWWORD\ncommit\nrow " +
              std::to_string(iframe) + "\ncol 3\ntype CHANGEDWORD\n" + APPLY);
  auto catalogAfter = entries("AllSections.ini", "All_keywords");
  for (const auto& [key, value] : catalog) EXPECT_EQ(catalogAfter[key], value) << "[All_keywords] " << key;
  std::vector<int> newKeys;
  for (const auto& [key, value] : catalogAfter)
    if (!catalog.count(key)) newKeys.push_back(std::atoi(key.c_str()));
  ASSERT_EQ(newKeys.size(), 2u);
  for (int key : newKeys) EXPECT_GT(key, highest);
  auto globalAfter = entries("web0.ini", "Keywords");
  std::string changed;
  for (const auto& [key, value] : global) {
    if (value.find("<IFRAME") != std::string::npos) continue;  // re-keyed
    EXPECT_EQ(globalAfter[key], value) << "[Keywords] " << key;
  }
  int found = 0;
  for (const auto& [key, value] : globalAfter) {
    if (value.find("NEWWORD") != std::string::npos || value.find("CHANGEDWORD") != std::string::npos) {
      ++found;
      EXPECT_GT(std::atoi(key.c_str()), highest) << key << "=" << value;
    }
  }
  EXPECT_EQ(found, 2);
}

// The store's prompt answers through the console's folder dialog.
TEST_F(StoreHooksTest, PromptIsTheFolderDialog) {
  auto ctrl = started_control();
  ASSERT_NE(ctrl->store(), nullptr);
  presenter.reply({"text", "  /srv/typed "});
  presenter.reply({"ok", ""});
  EXPECT_EQ(policy::config::GNF(*ctrl->store(), wwwroot().string(), "Choose a folder"), "  /srv/typed ");
  presenter.reply({"cancel", ""});
  EXPECT_EQ(policy::config::GNF(*ctrl->store(), wwwroot().string(), "Choose a folder"), "");
  EXPECT_EQ(presenter.missed(), 0u);
}

}  // namespace
}  // namespace sites
