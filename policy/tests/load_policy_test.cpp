// Loading a node with inheritance: the chain of files, the merged rows, the
// grid marks, and walks that end on malformed [url] sections.
#include "policy/load_policy.h"

#include <gtest/gtest.h>

#include "policy/catalog.h"
#include "policy/grid_layout.h"
#include "policy/record_changes.h"
#include "store_fixture.h"

namespace {

using policy::Row;
using testsupport::write_text;

// Loads policies from small ini files and checks what the store holds afterwards. LoadSites
// follows the [url] entries from the wanted URL to the global policy, leaves the files in
// nodeChain and merges their rows into siteData; LoadDataIntoGrid then makes a tab's rows and
// marks from that. The last two tests start from edits instead: UpdateChanges collects them in the
// pending sets, and GetNRKey looks at those sets and at the file to choose a new key. This
// template gives the tests two sections, of which Methods has the static key 2.
const char* const TEMPLATE =
    "<site><sections>"
    "<section><sectionname>Methods</sectionname><readwriteformat>key=state,method</readwriteformat>"
    "<displayformat>state,method,</displayformat><staticitems><item><key>2</key></item></staticitems></"
    "section>"
    "<section><sectionname>Folders</sectionname><readwriteformat>key=state,path</readwriteformat>"
    "<displayformat>state,path,</displayformat></section>"
    "</sections></site>";

class LoadPolicyTest : public policytest::StoreTest {
 protected:
  void SetUp() override { tmpl = template_from(TEMPLATE); }
  // Flattens each node into file|url|id|parent file|parent url|parent id, so that a whole chain
  // can be compared at once. The global node has no parent, which leaves its last three parts
  // empty.
  std::vector<std::string> chain() {
    std::vector<std::string> files;
    for (const policy::PolicyNode& node : store->nodeChain) {
      const policy::Relationship& r = node.relationship;
      files.push_back(r.myIniFileName.filename().string() + "|" + r.myUrl + "|" + r.myWebId + "|" +
                      r.parentIni + "|" + r.parentUrl + "|" + r.parentWebId);
    }
    return files;
  }
  // Keeps the order of siteData, so a comparison checks the order of the rows as well as their
  // values. A missing section gives an empty list.
  std::vector<std::string> methods() {
    std::vector<std::string> rows;
    if (const auto* section = store->siteData.find("Methods")) {
      for (const auto& [key, row] : *section) rows.push_back(key + "=" + row.values[0] + "," + row.values[1]);
    }
    return rows;
  }
  std::unique_ptr<policy::Template> tmpl;
};

TEST_F(LoadPolicyTest, ChainsRunFromTheGlobalPolicyDown) {
  write_text(policies() / "web0.ini", "[Methods]\r\n1=1,GET\r\n2=1,HEAD\r\n");
  // An entry holds a file name, the key of its parent entry and a URL. Entry 2 (/a) names entry 1
  // (/) as its parent, and the 0 in entry 1 leads to the global policy.
  write_text(policies() / "web3.ini", "[url]\r\n1=web3-0,0,/\r\n2=web3-1,1,/a\r\n[Folders]\r\n0=1,/srv\r\n");
  write_text(policies() / "web3-0.ini", "[Methods]\r\n9=1,PUT\r\n1=0,GET\r\n");
  write_text(policies() / "web3-1.ini", "[Methods]\r\n");
  struct Case {
    const char* webId;
    const char* url;
    std::vector<std::string> chain;
    std::string shown;
  };
  // /a/b has no entry of its own, so it gets the next free name, web3-2.ini, below its nearest
  // ancestor /a. No such file exists yet, hence the empty shown file.
  const Case cases[] = {
      {"0", "GLOBAL", {"web0.ini|GLOBAL|0|||"}, "web0.ini"},
      {"3", "/", {"web0.ini|GLOBAL|0|||", "web3.ini|/|3|||", "web3-0.ini|/|3|web0|GLOBAL|0"}, "web3-0.ini"},
      {"3",
       "/a/b",
       {"web0.ini|GLOBAL|0|||", "web3-0.ini|/|3|web0|GLOBAL|0", "web3-1.ini|/a|3|web3-0|/|3",
        "web3-2.ini|/a/b|3|web3-1|/a|3"},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    ASSERT_TRUE(policy::config::LoadSites(*store, *tmpl, c.webId, c.url));
    EXPECT_EQ(chain(), c.chain);
    EXPECT_EQ(store->shownPolicyFile.filename().string(), c.shown);
  }
  // Static keys first, then the rest in order of first appearance; later files win.
  ASSERT_TRUE(policy::config::LoadSites(*store, *tmpl, "3", "/a"));
  // Key 2 leads because it is static. Key 1 comes before 9 because web0.ini has it first, but its
  // state 0 is from web3-0.ini further down the chain.
  EXPECT_EQ(methods(), (std::vector<std::string>{"2=1,HEAD", "1=0,GET", "9=1,PUT"}));
}

TEST_F(LoadPolicyTest, MalformedUrlSectionsStillEndTheWalk) {
  write_text(policies() / "web0.ini", "[Methods]\r\n1=1,GET\r\n");
  const char* const sections[] = {
      "[url]\r\n",                                            // no entry for "/"
      "[url]\r\n1=web3-0,0,/\r\n2=web3-1,7,/a\r\n",           // parent key that names nothing
      "[url]\r\n1=web3-1,2,/a\r\n2=web3-2,1,/a/b\r\n",        // parents in a circle
      "[url]\r\n1=web3-1,1,/a\r\n",                           // its own parent
      "[url]\r\n1=noDash,0,/\r\n2=bad\r\n3=web3-1,2,/a\r\n",  // names without "-" and a malformed parent
  };
  for (const char* section : sections) {
    SCOPED_TRACE(section);
    write_text(policies() / "web3.ini", section);
    ASSERT_TRUE(policy::config::LoadSites(*store, *tmpl, "3", "/a/b/c"));
    // Guards front() and back(), which need at least one node.
    ASSERT_FALSE(store->nodeChain.empty());
    EXPECT_EQ(store->nodeChain.front().relationship.myUrl, "GLOBAL");
    EXPECT_EQ(store->nodeChain.back().relationship.myUrl, "/a/b/c");
    // Five leaves room for GLOBAL, /, /a, /a/b and /a/b/c; a walk that went round in a circle
    // would exceed it.
    EXPECT_LE(store->nodeChain.size(), 5u);
  }
}

TEST_F(LoadPolicyTest, GridMarksOwnRowsByTheirKey) {
  write_text(policies() / "web0.ini", "[Methods]\r\n1=1,GET\r\n");
  write_text(policies() / "web3.ini", "[url]\r\n1=web3-0,0,/\r\n[Folders]\r\n0=1,/srv\r\n");
  write_text(policies() / "web3-0.ini", "[Methods]\r\n9=1,PUT\r\n[MyMethods]\r\n9=PUT\r\n");
  store->tabSections = {"Methods", "Folders"};
  struct Case {
    const char* webId;
    const char* url;
    size_t tab;
    std::vector<std::string> marks;
  };
  // Rows 1 and 9 make up the first case, and 9 counts as own because [MyMethods] lists it. The
  // global policy inherits from nothing, so its row is marked 0. The static key 2 is in none of
  // these files and gets no row.
  const Case cases[] = {
      {"3", "/", 0, {"1", "0"}},  // GET inherited, PUT own
      {"0", "GLOBAL", 0, {"0"}},
      {"3", "/", 1, {"0"}},  // folders are always the site's own
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(policy::config::LoadSites(*store, *tmpl, c.webId, c.url));
    // LoadDataIntoGrid is given no URL, so the store has to name the one just loaded.
    store->currentUrl = c.url;
    policy::config::LoadDataIntoGrid(*store, c.tab);
    EXPECT_EQ(store->grid.marks, c.marks) << c.url << " tab " << c.tab;
  }
}

TEST_F(LoadPolicyTest, PendingChangesKeepTheFilesKeyAndValue) {
  using policy::config::ChangeOp;
  store->currentSection = "Methods";
  // Imitates one edit in the grid: the edited row is stored under its new key first, then the
  // change is recorded under the key it had before.
  auto modify = [&](const std::string& from, const std::string& to, const std::string& oldValue,
                    const std::string& newValue) {
    policy::config::AddAttributes(*store, to, Row{to, {"1", newValue}});
    policy::config::UpdateChanges(*store, "Methods", ChangeOp::modify, from, newValue,
                                  policy::Modification{from, to, oldValue, newValue});
  };
  // Added, then re-keyed: still an addition, and its edited row moved along.
  policy::config::AddAttributes(*store, "20", Row{"20", {"1", "A"}});
  policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, "20", "A");
  modify("20", "21", "A", "B");
  EXPECT_EQ(*store->pending.additions.find("Methods")->find("21"), "B");
  EXPECT_FALSE(store->pending.additions.find("Methods")->contains("20"));
  EXPECT_FALSE(store->pending.editedRows.find("Methods")->contains("20"));
  EXPECT_TRUE(store->pending.modifications.empty());
  // A chain of re-keyings keeps the file's key and value.
  modify("5", "6", "PUT", "PUTX");
  modify("6", "7", "PUTX", "PUTY");
  const policy::Modification* record = store->pending.modifications.find("Methods")->find("7");
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->oldKey, "5");
  EXPECT_EQ(record->oldValue, "PUT");
  EXPECT_EQ(store->pending.modifications.find("Methods")->size(), 1u);
  // Deleting it deletes the key the file holds.
  policy::config::UpdateChanges(*store, "Methods", ChangeOp::remove, "7", "PUTY");
  EXPECT_EQ(*store->pending.deletions.find("Methods")->find("5"), "PUT");
  // The section itself disappears with its last record, so contains is enough to see that nothing
  // is left.
  EXPECT_FALSE(store->pending.modifications.contains("Methods"));
  EXPECT_FALSE(store->pending.editedRows.find("Methods")->contains("7"));
  // Deleting the addition records nothing.
  policy::config::UpdateChanges(*store, "Methods", ChangeOp::remove, "21", "B");
  EXPECT_FALSE(store->pending.additions.contains("Methods"));
  // The one deletion is still key 5 from above; key 21 never reached the file, so there is nothing
  // to delete for it.
  EXPECT_EQ(store->pending.deletions.find("Methods")->size(), 1u);
}

TEST_F(LoadPolicyTest, NextFolderKeyCountsPendingAdditionsAndTheFile) {
  store->currentWebId = "3";
  write_text(policies() / "web3.ini", "[Folders]\r\n30=1,/a\r\n");
  // Keys 12 and 7 are compared as numbers; as text, 7 would be the higher one and the second
  // result below would be 8.
  policy::config::UpdateChanges(*store, "folders", policy::config::ChangeOp::add, "12", "/x");
  policy::config::UpdateChanges(*store, "folders", policy::config::ChangeOp::add, "7", "/y");
  // The highest key of all is 30, from the file, so the next is 31. Once the file holds just key
  // 1, the pending 12 decides and gives 13.
  EXPECT_EQ(policy::config::GetNRKey(*store, "folders"), "31");
  write_text(policies() / "web3.ini", "[Folders]\r\n1=1,/a\r\n");
  EXPECT_EQ(policy::config::GetNRKey(*store, "folders"), "13");
}

}  // namespace
