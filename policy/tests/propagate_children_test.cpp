// A save carried down to the URL policies below the saved one: what the
// filter enforces at each URL afterwards and what each child file keeps.
#include "policy/propagate_children.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "filter_fixture.h"
#include "policy/ini_document.h"
#include "policy/record_changes.h"
#include "policy/url_entries.h"

namespace {

using policy::Row;
using policy::config::ChangeOp;
using testsupport::read_text;

class PropagateTest : public policytest::FilterStoreTest {
 protected:
  void SetUp() override {
    FilterStoreTest::SetUp();
    policy::config::install_propagation(*store, shipped_template());
  }
};

TEST_F(PropagateTest, GlobalSwitchStopsAtAUrlThatOwnsTheRow) {
  // The editor never writes a row equal to its parent's, so /a's own line is written here.
  url_policies({{"/a", "[Methods]\r\n3=1,POST\r\n[MyMethods]\r\n3=POST\r\n"},
                {"/a/b", "[Variables]\r\nX=1\r\n"},
                {"/c", "[Methods]\r\n3=0,POST\r\n"},
                {"/a/d", "[Methods]\r\n3=0,POST\r\n[MyMethods]\r\n3=POST\r\n"}});
  show("0", "GLOBAL");
  store->currentSection = "Methods";
  Row post = shown("Methods", "3");
  ASSERT_EQ(post.values[0], "1");
  post.values[0] = "0";
  policy::config::AddAttributes(*store, post.key, post);
  save("0", "GLOBAL");
  struct Case {
    const char* target;
    int status;
  };
  for (const Case& c : {Case{"/a/x.htm", 200}, Case{"/a/b/x.htm", 200}, Case{"/x.htm", 406},
                        Case{"/c/x.htm", 406}, Case{"/a/d/x.htm", 406}}) {
    EXPECT_EQ(status("POST", c.target), c.status) << c.target;
  }
  EXPECT_EQ(own("web1-1.ini", "Methods", "3"), "1,POST");
  // /c's copy now equals what it inherits and is gone, with the file it emptied.
  EXPECT_FALSE(std::filesystem::exists(policies() / "web1-3.ini"));
  EXPECT_EQ(read_text(policies() / "web1.ini").find("/c\r\n"), std::string::npos);
}

TEST_F(PropagateTest, RenameReachesEverySubtreeBelowTheSavedUrl) {
  const std::string x = "[Keywords]\r\n40=1,2,XKW\r\n[MyKeywords]\r\n40=XKW\r\n";
  url_policies({{"/a", x}, {"/a/b", x}, {"/a/d", x}});
  show("1", "/a");
  store->currentSection = "Keywords";
  Row row = shown("Keywords", "40");
  ASSERT_EQ(row.values[1], "XKW");
  policy::Modification record{"40", "41", "XKW", "YKW"};
  row.key = "41";
  row.values[1] = "YKW";
  policy::config::AddAttributes(*store, row.key, row);
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::modify, "40", "YKW", record);
  save("1", "/a");
  for (const char* file : {"web1-1.ini", "web1-2.ini", "web1-3.ini"}) {
    SCOPED_TRACE(file);
    EXPECT_EQ(policy::IniDocument::parse(read_text(policies() / file)).text(),
              policy::IniDocument::parse("[Keywords]\r\n41=1,2,YKW\r\n[MyKeywords]\r\n41=YKW\r\n").text());
  }
  for (const char* at : {"/a/b/x.htm", "/a/d/x.htm"}) {
    EXPECT_EQ(status("GET", std::string(at) + "?q=ykw"), 406) << at;
    EXPECT_EQ(status("GET", std::string(at) + "?q=xkw"), 200) << at;
  }
}

TEST_F(PropagateTest, DeletionHeldByAChildStaysThereAndReachesItsSiblings) {
  const std::string x = "[Keywords]\r\n40=1,2,XKW\r\n";
  url_policies({{"/a", x + "[MyKeywords]\r\n40=XKW\r\n"}, {"/a/b", x}, {"/a/b/c", x}, {"/a/d", x}});
  show("1", "/a");
  store->currentSection = "Keywords";
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::remove, "40", "XKW");
  const auto pendingBefore = store->pending.deletions.find("Keywords")->size();
  save("1", "/a");
  EXPECT_EQ(store->pending.deletions.find("Keywords")->size(), pendingBefore);  // pending sets untouched
  EXPECT_EQ(own("web1-1.ini", "Keywords", "40"), "<none>");
  // /a/b keeps its row and lists it as its own; its child /a/b/c is held back,
  // while the sibling /a/d is not.
  EXPECT_EQ(own("web1-2.ini", "MyKeywords", "40"), "XKW");
  EXPECT_EQ(own("web1-3.ini", "MyKeywords", "40"), "<none>");
  EXPECT_EQ(own("web1-4.ini", "MyKeywords", "40"), "XKW");
}

// One edited row against a child's own copy: what the child file keeps.
TEST_F(PropagateTest, ChildCopyOfAnEditedRowTable) {
  struct Case {
    const char* name;
    const char* child;   // /a/b's file
    bool added;          // the row was just added at /a
    const char* keeps;   // /a/b's row afterwards
    const char* listed;  // /a/b's own-list entry afterwards
  };
  const Case cases[] = {
      {"equal copy goes", "[Methods]\r\n90=1,ZZ\r\n[MyMethods]\r\n90=ZZ\r\n", false, "<none>", "ZZ"},
      {"different copy stays", "[Methods]\r\n90=0,ZZ\r\n[MyMethods]\r\n90=ZZ\r\n", false, "0,ZZ", "ZZ"},
      {"added, equal", "[Methods]\r\n90=1,ZZ\r\n[MyMethods]\r\n90=ZZ\r\n", true, "<none>", "<none>"},
      {"added, different", "[Methods]\r\n90=0,ZZ\r\n[MyMethods]\r\n90=ZZ\r\n", true, "0,ZZ", "<none>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    store->pending = policy::PendingChanges();
    url_policies({{"/a", "[Methods]\r\n90=0,ZZ\r\n[MyMethods]\r\n90=ZZ\r\n"}, {"/a/b", c.child}});
    show("1", "/a");
    store->currentSection = "Methods";
    Row row{"90", {"1", "ZZ"}};
    policy::config::AddAttributes(*store, row.key, row);
    if (c.added) policy::config::UpdateChanges(*store, "Methods", ChangeOp::add, "90", "ZZ");
    save("1", "/a");
    EXPECT_EQ(own("web1-2.ini", "Methods", "90"), c.keeps);
    EXPECT_EQ(own("web1-2.ini", "MyMethods", "90"), c.listed);
  }
}

// Random URL trees with own POST rows and one edit of POST at a random node:
// every URL then allows POST as its nearest own definition below the edited
// node says, or as the edit says when there is none.
TEST_F(PropagateTest, RandomTreesFollowTheNearestOwnDefinition) {
  const std::vector<std::string> all = {"/", "/a", "/a/b", "/a/b/c", "/a/d", "/c"};
  for (const std::string& path : all) testsupport::write_text(wwwroot() / path / "x.htm", "x");
  testsupport::write_text(wwwroot() / "a/b/c/x.htm", "x");
  const std::string web0 = read_text(policies() / "web0.ini");
  const std::string web1 = read_text(policies() / "web1.ini");
  std::mt19937 random(15);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    for (const auto& entry : std::filesystem::directory_iterator(policies()))
      if (entry.path().filename().string().starts_with("web1-")) std::filesystem::remove(entry.path());
    testsupport::write_text(policies() / "web0.ini", web0);
    testsupport::write_text(policies() / "web1.ini", web1);
    std::map<std::string, std::string> owns;  // path -> own POST state
    std::vector<std::pair<std::string, std::string>> files;
    for (size_t i = 1; i < all.size(); ++i) {
      int pick = static_cast<int>(random() % 3);
      std::string text = "[Variables]\r\nX=1\r\n";
      if (pick < 2) {
        owns[all[i]] = std::to_string(pick);
        text = "[Methods]\r\n3=" + owns[all[i]] + ",POST\r\n[MyMethods]\r\n3=POST\r\n";
      }
      files.emplace_back(all[i], text);
    }
    url_policies(files);
    const bool global = random() % 2 == 0;
    const std::string at = global ? "GLOBAL" : all[1 + random() % (all.size() - 1)];
    const std::string value = std::to_string(random() % 2);
    show(global ? "0" : "1", at);
    store->currentSection = "Methods";
    Row post = shown("Methods", "3");
    post.values[0] = value;
    policy::config::AddAttributes(*store, post.key, post);
    std::map<std::string, std::string> before;
    auto allowed = [&](const std::string& url) {
      return status("POST", url + (url == "/" ? "" : "/") + "x.htm") == 406 ? "0" : "1";
    };
    for (const std::string& url : all) before[url] = allowed(url);
    save(global ? "0" : "1", at);
    for (const std::string& url : all) {
      std::string expected = before[url];
      bool below = global || url.starts_with(at);
      if (below) {
        expected = value;
        // The nearest own definition strictly below the edited node wins.
        std::string nearest;
        for (const auto& [node, state] : owns) {
          bool between = url.starts_with(node) && (global || (node != at && node.starts_with(at)));
          if (between && node.size() > nearest.size()) {
            nearest = node;
            expected = state;
          }
        }
      }
      EXPECT_EQ(allowed(url), expected) << "edit " << value << " at " << at << ", URL " << url;
    }
  }
}

}  // namespace
