// Saving a node's changes: what the filter enforces afterwards, where each
// row lands, and a model test of random edit sequences.
#include "policy/save_policy.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "filter/entry_points.h"
#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "filter_fixture.h"
#include "platform/metabase.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/webhost/driver.h"
#include "platform/webhost/metabase_sites.h"
#include "policy/catalog.h"
#include "policy/generate_files.h"
#include "policy/ini_document.h"
#include "policy/load_policy.h"
#include "policy/policy_file_io.h"
#include "policy/record_changes.h"
#include "policy/validate_policies.h"
#include "policy/web_sites.h"

namespace {

using policy::Row;
using policy::config::ChangeOp;
using testsupport::read_text;
using testsupport::write_text;

// The tests here share one cycle: show loads a node into the store, AddAttributes and
// UpdateChanges record pending edits there, and save writes them to the policy files. The outcome
// is then read from the files, from a second show, or from the status the filter gives a request.
// An edit made before show belongs to whatever node was loaded then, so the order show, edit, save
// has to be kept.
class SavePolicyTest : public policytest::FilterStoreTest {
 protected:
  void SetUp() override {
    write_text(wwwroot() / "index.htm", "home");
    write_text(wwwroot() / "scripts" / "run.htm", "run");
    FilterStoreTest::SetUp();
  }

  // Hides the two-argument base version. The section is set after the base call, so whatever that
  // call leaves in currentSection is replaced by the section the test edits.
  void show(const std::string& webId, const std::string& url, const std::string& section) {
    FilterStoreTest::show(webId, url);
    store->currentSection = section;
  }
  int status(const std::string& request) { return drive(request).status_code(); }
  // The target goes into the request line as it stands, so it must already be encoded. Extra
  // headers must end in CRLF themselves, because the CRLF added last is the blank line that closes
  // the header block.
  static std::string get(const std::string& target, const std::string& headers = "") {
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\n" + headers + "\r\n";
  }
};

TEST_F(SavePolicyTest, KeywordAddedAtANewUrlIsEnforcedThereAndGoesWithItsFile) {
  show("1", "/scripts", "Keywords");
  std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", "EVIL");
  // The file texts expected below spell this key out, so another key stops the test here rather
  // than in a confusing comparison later.
  ASSERT_EQ(key, "23");
  // The columns are the state, the keyword and four switches. The stored line folds the switches
  // into one number: 0,1,0,0 becomes 2, which gives 23=1,2,EVIL.
  Row evil{key, {"1", "EVIL", "0", "1", "0", "0"}};
  policy::config::AddAttributes(*store, key, evil);
  // An addition takes both calls: AddAttributes supplies the row's columns, UpdateChanges records
  // that the key is new. The removal further down has no columns to supply and needs UpdateChanges
  // alone.
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::add, key, "EVIL");
  save("1", "/scripts");
  // The keyword was entered in capitals and the query is in small letters, so the match must
  // ignore case.
  EXPECT_EQ(status(get("/scripts/run.htm?q=evil")), 406);
  EXPECT_EQ(status(get("/index.htm?q=evil")), 200);
  std::string site = read_text(policies() / "web1.ini");
  EXPECT_NE(site.find("2=web1-1,1,/scripts\r\n"), std::string::npos) << site;
  // The whole text is compared, so a save that also copied inherited rows into the URL's own file
  // would fail here.
  EXPECT_EQ(read_text(policies() / "web1-1.ini"), "[MyKeywords]\r\n23=EVIL\r\n[Keywords]\r\n23=1,2,EVIL\r\n");

  show("1", "/scripts", "Keywords");
  // Loading has to undo the folding: the stored 2 must come back as the same four switches.
  EXPECT_EQ(shown("Keywords", key), evil);
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::remove, key, "EVIL");
  save("1", "/scripts");
  EXPECT_EQ(status(get("/scripts/run.htm?q=evil")), 200);
  // The keyword was this file's one row, so its removal leaves nothing to store; the URL's entry
  // in the site file has to go as well.
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1-1.ini"));
  EXPECT_EQ(read_text(policies() / "web1.ini").find("/scripts"), std::string::npos);
}

TEST_F(SavePolicyTest, SwitchClearedAtTheSiteClearsOnlyItsBit) {
  // Establishes that the inherited policy refuses this Referer; without it, the 200 after the save
  // would prove nothing.
  EXPECT_EQ(status(get("/index.htm", "Referer: http://a/../x\r\n")), 406);
  show("1", "/", "Protect");
  Row header = shown("Protect", "DTE_Header");
  // The switch must start as on, or setting it to 0 would be no change and the save would have
  // nothing to do.
  ASSERT_EQ(header.values[0], "1");
  header.values[0] = "0";
  policy::config::AddAttributes(*store, header.key, header);
  save("1", "/");
  EXPECT_EQ(status(get("/index.htm", "Referer: http://a/../x\r\n")), 200);
  // The header, query and URL switches share one stored line for this sequence, so clearing one
  // must leave the same sequence refused in the query.
  EXPECT_EQ(status(get("/index.htm?q=../x")), 406);
  policy::IniDocument own = policy::IniDocument::parse(read_text(policies() / "web1-0.ini"));
  EXPECT_EQ(own.value("dynamickeyword", "2"), "1,3,../");  // URL and query string stay
  EXPECT_FALSE(own.value("dynamickeyword", "4"));          // the encoding line is inherited unchanged

  // Clearing the URL bit below turns no other bit on.
  write_text(wwwroot() / "docs" / "a.htm", "a");
  show("1", "/docs", "Protect");
  Row url = shown("Protect", "DTE_URL");
  url.values[0] = "0";
  policy::config::AddAttributes(*store, url.key, url);
  save("1", "/docs");
  std::string docs = read_text(policies() / "web1-1.ini");
  // The site's line held 3, which is 1 for the URL plus 2 for the query. Taking the URL bit away
  // leaves 2, and the header bit cleared at the site must not return here.
  EXPECT_NE(docs.find("2=1,2,../"), std::string::npos) << docs;
  EXPECT_EQ(status(get("/docs/a.htm?q=../x")), 406);
}

TEST_F(SavePolicyTest, SiteSwitchLeavesTheGlobalPolicyAndOtherSitesAlone) {
  // Both texts are taken before the edit, so the comparisons after the save cover the whole of the
  // global file and of the other site's file.
  std::string web0 = read_text(policies() / "web0.ini");
  std::string web2 = read_text(policies() / "web2.ini");
  std::vector<std::string> handed;
  // Replaces the store's hook with a recorder that notes the preset and the site it was called
  // for.
  store->updateFileExist = [&](policy::PolicyFiles&, const std::string& preset, const std::filesystem::path&,
                               const Row&,
                               const std::string& webId) { handed.push_back(preset + ":" + webId); };
  show("1", "/", "Web Applications");
  Row fpse = shown("Web Applications", "FrontpageServerExtensions");
  fpse.values[0] = "1";
  policy::config::AddAttributes(*store, fpse.key, fpse);
  save("1", "/");
  EXPECT_EQ(read_text(policies() / "web0.ini"), web0);
  EXPECT_EQ(read_text(policies() / "web2.ini"), web2);
  // Although the node saved is the root URL, this setting is looked for in the site file web1.ini,
  // not in web1-0.ini where the root's own rows go.
  EXPECT_EQ(policy::IniDocument::parse(read_text(policies() / "web1.ini"))
                .value("Web Applications", "FrontpageServerExtensions"),
            "1");
  // Comparing the whole vector also proves that the hook ran once. The preset arrives under a
  // short name, not under the key of the row.
  EXPECT_EQ(handed, std::vector<std::string>{"FPSE:1"});
  show("1", "/", "Web Applications");
  EXPECT_EQ(shown("Web Applications", "FrontpageServerExtensions").values[0], "1");
}

TEST_F(SavePolicyTest, ToggledShellcodeStateKeepsEveryByteList) {
  std::filesystem::path web0 = policies() / "web0.ini";
  ASSERT_TRUE(platform::profile_write(web0, "Shellcode", "URL",
                                      ("1," + policy::webs::HighBitNumbers("40C")).c_str()));
  std::string controls;
  // Builds ",1,2" and so on up to ",31"; with the state in front and 127 behind, the stored line
  // is one state followed by 32 byte numbers.
  for (int n = 1; n <= 31; ++n) controls += "," + std::to_string(n);
  ASSERT_TRUE(platform::profile_write(web0, "Shellcode", "Query", ("1" + controls + ",127").c_str()));
  // Reloads the policies and copies the flags out as a flat run of bytes, so a later reload cannot
  // change the earlier copy. The end pointer adds a size in bytes to an element pointer, which is
  // right as long as the elements are one byte wide.
  auto tables = [&] {
    LoadPolicies();
    const UrlPolicy& policy = currentPolicyRoot.load()->webs[1]->entries[0];
    return std::vector<uint8_t>(&policy.highBitFlags[0][0],
                                &policy.highBitFlags[0][0] + sizeof policy.highBitFlags);
  };
  std::vector<uint8_t> before = tables();
  // Both sides of the later comparison pass through parse and text, so they are compared as parsed
  // documents and not as raw file bytes.
  const std::string original = policy::IniDocument::parse(read_text(web0)).text();
  for (const char* key : {"URL", "Query"}) {
    for (bool rebuilt : {false, true}) {
      SCOPED_TRACE(std::string(key) + (rebuilt ? " rebuilt from the columns" : ""));
      // Both lines start with state 1, so switching to 0 and back to 1 must end in the original
      // text. A list lost or shortened by the first save would still be missing after the second.
      for (const char* state : {"0", "1"}) {
        show("0", "GLOBAL", "Shellcode");
        Row row = shown("Shellcode", key);
        // Keeps just the key and the columns, so the save must manage without anything else a
        // loaded row may carry.
        if (rebuilt) row = Row{row.key, std::vector<std::string>(row.values.begin(), row.values.end())};
        row.values[0] = state;
        policy::config::AddAttributes(*store, row.key, row);
        save("0", "GLOBAL");
      }
      EXPECT_EQ(policy::IniDocument::parse(read_text(web0)).text(), original);
    }
  }
  EXPECT_EQ(tables(), before);
}

TEST_F(SavePolicyTest, RowsLandInTheFileThatMustHoldThem) {
  std::filesystem::path root = policies() / "web1-0.ini";
  show("1", "/", "Methods");
  Row put = shown("Methods", "5");
  put.values[0] = "1";
  policy::config::AddAttributes(*store, put.key, put);
  save("1", "/");
  // Only the changed method is stored for the root URL; the methods that still follow the global
  // policy are not copied.
  EXPECT_EQ(read_text(root), "[Methods]\r\n5=1,PUT\r\n");
  // Back to what the global policy says: the own copy goes, and the empty
  // root file with it, while the root entry stays.
  show("1", "/", "Methods");
  put.values[0] = "0";
  policy::config::AddAttributes(*store, put.key, put);
  save("1", "/");
  EXPECT_FALSE(std::filesystem::exists(root));
  EXPECT_NE(read_text(policies() / "web1.ini").find("1=web1-0,0,/"), std::string::npos);

  // A folder added below a URL goes to the site file, and is deleted there.
  show("1", "/scripts", "Folders");
  store->currentWebId = "1";
  std::string key = policy::config::GetNRKey(*store, "Folders");
  Row folder{key, {"1", "/srv/extra"}};
  policy::config::AddAttributes(*store, key, folder);
  policy::config::UpdateChanges(*store, "Folders", ChangeOp::add, key, folder.values[1]);
  save("1", "/scripts");
  // The save was made for /scripts, yet the row belongs to the site file. Its two columns, 1 and
  // /srv/extra, are joined by a comma to form the value.
  EXPECT_EQ(policy::IniDocument::parse(read_text(policies() / "web1.ini")).value("Folders", key),
            "1,/srv/extra");
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1-1.ini"));
  // The folder is looked up from the root although it was added below /scripts, which shows that
  // the list belongs to the site and not to one URL.
  show("1", "/", "Folders");
  EXPECT_EQ(shown("Folders", key), folder);
  policy::config::UpdateChanges(*store, "Folders", ChangeOp::remove, key, folder.values[1]);
  save("1", "/");
  EXPECT_FALSE(policy::IniDocument::parse(read_text(policies() / "web1.ini")).value("Folders", key));
}

TEST_F(SavePolicyTest, SwitchesOverAGlobalPolicyWithoutMasksStillEnd) {
  // Null for both key and value removes the whole section, as the Windows profile functions do.
  ASSERT_TRUE(platform::profile_write(policies() / "web0.ini", "dynamickeyword", nullptr, nullptr));
  show("1", "/", "Protect");
  Row url = shown("Protect", "EAE_URL");
  url.values[0] = "0";
  policy::config::AddAttributes(*store, url.key, url);
  save("1", "/");
  policy::IniDocument own = policy::IniDocument::parse(read_text(policies() / "web1-0.ini"));
  // No inherited masks: every switch reads as off, and each line is the node's own.
  EXPECT_EQ(own.value("dynamickeyword", "0"), "0,0,..\\");
  // One switch was edited, but the line of another sequence is checked too: each of the two is
  // written with state 0 and mask 0.
  EXPECT_EQ(own.value("dynamickeyword", "4"), "0,0,%U");
}

TEST_F(SavePolicyTest, PropagationIsHandedTheChildrenOfTheSave) {
  testsupport::write_text(policies() / "web1-1.ini", "[Variables]\r\nX=1\r\n");
  // Together with the file written above, this entry gives site 1 a second node, /a, that a save
  // further up can reach.
  ASSERT_TRUE(platform::profile_write(policies() / "web1.ini", "url", "2", "web1-1,1,/a"));
  std::vector<std::string> calls;
  store->propagateToChildren = [&](policy::PolicyFiles&, const std::string& webId, bool includeSelf,
                                   const std::vector<std::string>& children,
                                   const std::filesystem::path& file) {
    // Condenses a call into one string: the site, + or - for includeSelf, the file name, then the
    // children in the order given.
    std::string call = webId + (includeSelf ? "+" : "-") + file.filename().string();
    for (const std::string& child : children) call += " " + child;
    calls.push_back(call);
  };
  for (const auto& [webId, url] : {std::pair{"0", "GLOBAL"}, std::pair{"1", "/"}}) {
    show(webId, url, "Methods");
    Row put = shown("Methods", "5");
    put.values[0] = "1";
    policy::config::AddAttributes(*store, put.key, put);
    save(webId, url);
  }
  // The global save makes one call per site, and the root counts among the children. The save at
  // site 1's root makes a single call, without itself and with /a as the one child.
  EXPECT_EQ(calls, (std::vector<std::string>{"1+web1.ini / /a", "2+web2.ini /", "1-web1.ini /a"}));
}

TEST_F(SavePolicyTest, NothingPendingWritesNothing) {
  show("0", "GLOBAL", "Methods");
  policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, "40", "X");  // an addition alone
  // Taken after show and after the recorded addition, so the comparison covers the save alone. No
  // AddAttributes call was made for key 40, so there is no row to write.
  std::string web0 = read_text(policies() / "web0.ini");
  save("0", "GLOBAL");
  EXPECT_EQ(read_text(policies() / "web0.ini"), web0);
}

TEST_F(SavePolicyTest, FailedWriteIsReportedWithItsFile) {
  show("0", "GLOBAL", "Methods");
  Row put = shown("Methods", "5");
  put.values[0] = "1";
  policy::config::AddAttributes(*store, put.key, put);
  // Set after loading and editing, so the first write that meets the failure is the one made by
  // the save.
  policy::testing::fail_writes_to(policies() / "web0.ini");
  policy::SaveResult result = policy::config::SaveCurrentSettings(*store, shipped_template(), "0", "GLOBAL");
  // Lifted before the expectations, so the failure cannot reach into later tests whatever the
  // result was.
  policy::testing::fail_writes_to({});
  EXPECT_FALSE(result.ok);
  EXPECT_EQ(result.failedFile, (policies() / "web0.ini").string());
}

// Random edits of the global Methods list, saved and loaded again, give the
// grid's rows, with no method under two keys.
TEST_F(SavePolicyTest, RandomEditSequencesSaveWhatTheGridShows) {
  // The fixed seed makes a failing round repeat exactly.
  std::mt19937 random(5);
  int nextName = 0;
  // Keys and names count upwards across the rounds and are not reused, so two generated rows can
  // never share a key or a method.
  int nextKey = 100;
  for (int round = 0; round < 25; ++round) {
    SCOPED_TRACE(round);
    show("0", "GLOBAL", "Methods");
    std::vector<Row> grid;
    // The grid is the test's own model of the list. It starts from what the previous round saved,
    // so an error in one round carries into the next.
    for (const auto& [key, row] : *store->siteData.find("Methods")) grid.push_back(row);
    for (int step = 0; step < 8; ++step) {
      int op = static_cast<int>(random() % 4);
      // An empty grid forces an addition, since the other operations pick a row by a remainder of
      // the grid's size, which must not be zero.
      if (op == 0 || grid.empty()) {
        std::string key = std::to_string(nextKey++);
        Row row{key, {"1", "M" + std::to_string(nextName++)}};
        policy::config::AddAttributes(*store, key, row);
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, key, row.values[1]);
        grid.push_back(row);
        continue;
      }
      Row& row = grid[random() % grid.size()];
      if (op == 1) {
        row.values[0] = row.values[0] == "1" ? "0" : "1";
        policy::config::AddAttributes(*store, row.key, row);
      } else if (op == 2) {
        // A rename also gives the row a new key. The record is built first because it needs the
        // old key and method, which the next statements overwrite: key 5 with PUT may become key
        // 100 with M0.
        policy::Modification record{row.key, std::to_string(nextKey++), row.values[1],
                                    "M" + std::to_string(nextName++)};
        row.key = record.newKey;
        row.values[1] = record.newValue;
        policy::config::AddAttributes(*store, row.key, row);
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::modify, record.oldKey, record.newValue,
                                      record);
      } else {
        // Must come before the erase, because row refers to the element inside the grid.
        policy::config::UpdateChanges(*store, "Methods", ChangeOp::remove, row.key, row.values[1]);
        // The element's distance from the start of the vector is its index.
        grid.erase(grid.begin() + (&row - grid.data()));
      }
    }
    save("0", "GLOBAL");
    show("0", "GLOBAL", "Methods");
    std::map<std::string, Row> expected;
    for (const Row& row : grid) expected[row.key] = row;
    std::map<std::string, Row> loaded;
    std::set<std::string> methods;
    for (const auto& [key, row] : *store->siteData.find("Methods")) {
      loaded[key] = row;
      // insert reports false for a method already seen, which exposes a rename that left its old
      // row behind.
      EXPECT_TRUE(methods.insert(row.values[1]).second) << row.values[1] << " under two keys";
    }
    // Stops at the first round that differs, since later rounds would build on a wrong list.
    ASSERT_EQ(loaded, expected);
  }
}

}  // namespace

// Two writers adding a folder each to one site from the same file: the key
// the second one was given at add time is taken by the time it saves, so its
// folder goes under the next free key and the first one's folder stays. Its
// own folder written by an earlier save keeps its key.
TEST_F(SavePolicyTest, FolderKeyTakenMeanwhileGivesWayToTheNextFree) {
  for (const char* dir : {"mine", "theirs", "more"}) std::filesystem::create_directories(wwwroot() / dir);
  const std::filesystem::path site = policies() / "web1.ini";
  show("1", "/", "Folders");
  store->currentWebId = "1";
  // Returns the key handed out when the folder is added, which is not necessarily the key it is
  // saved under.
  auto add = [&](const std::string& folder) {
    std::string key = policy::config::GetNRKey(*store, "Folders");
    Row row{key, {"0", (wwwroot() / folder).string()}};
    policy::config::AddAttributes(*store, key, row);
    policy::config::UpdateChanges(*store, "Folders", ChangeOp::add, key, row.values[1]);
    return key;
  };
  const std::string mine = add("mine");
  const std::string more = add("more");
  // Plays the second writer by changing the file behind the store's back after both keys were
  // given out. Its row has state 1 and the store's own rows have state 0, so the values tell them
  // apart.
  ASSERT_TRUE(platform::profile_write(site, "Folders", mine.c_str(),
                                      ("1," + (wwwroot() / "theirs").string()).c_str()));
  save("1", "/");
  std::map<std::string, std::string> byFolder;  // value -> key
  for (const std::string& key : platform::profile_keys(site, "Folders"))
    byFolder[platform::profile_read(site, "Folders", key, "")] = key;
  EXPECT_EQ(byFolder["1," + (wwwroot() / "theirs").string()], mine);
  EXPECT_EQ(byFolder["0," + (wwwroot() / "more").string()], more);
  // A folder lost in the save makes this lookup yield an empty string, which the check below
  // rejects along with the two keys already in use.
  const std::string placed = byFolder["0," + (wwwroot() / "mine").string()];
  EXPECT_FALSE(placed.empty() || placed == mine || placed == more) << placed;

  // Saved again from a store that still holds the addition: the row it wrote is its own.
  const std::string before = read_text(site);
  show("1", "/", "Folders");
  store->currentWebId = "1";
  // Repeats the addition with the key and value already in the file. The key is taken, but by this
  // same row, so the save must not move it or write it twice.
  Row again{placed, {"0", (wwwroot() / "mine").string()}};
  policy::config::AddAttributes(*store, placed, again);
  policy::config::UpdateChanges(*store, "Folders", ChangeOp::add, placed, again.values[1]);
  save("1", "/");
  EXPECT_EQ(read_text(site), before);
}
