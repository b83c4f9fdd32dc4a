// A save that fails after its walk over the child URL policies (a file that
// another writer changed meanwhile, a file that cannot be written) leaves the
// store as it was: saving again writes every pending row, and the filter
// enforces it at the node and below.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <map>

#include "filter_fixture.h"
#include "policy/policy_file_io.h"
#include "policy/propagate_children.h"
#include "policy/record_changes.h"

namespace {

using policy::Row;
using policy::config::ChangeOp;

class FailedSaveTest : public policytest::FilterStoreTest {
 protected:
  void SetUp() override {
    FilterStoreTest::SetUp();
    if (HasFatalFailure()) return;
    policy::config::install_propagation(*store, shipped_template());
    // Every node below has a child URL policy, so each save walks one.
    url_policies({{"/a", "[Variables]\r\nA=1\r\n"}, {"/a/b", "[Variables]\r\nB=1\r\n"}});
  }
  static std::string get(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: a\r\n\r\n";
  }
};

TEST_F(FailedSaveTest, SavingAgainWritesWhatTheFailedSaveLeftPending) {
  struct Node {
    const char* webId;
    const char* url;
    const char* ownFile;                // the file the node's keyword goes to
    std::vector<std::string> governed;  // pages its policy governs, the child's among them
  };
  const Node nodes[] = {{"0", "GLOBAL", "web0.ini", {"/x.htm", "/a/b/x.htm", "/c/x.htm"}},
                        {"1", "/", "web1-0.ini", {"/x.htm", "/a/b/x.htm"}},
                        {"1", "/a", "web1-1.ini", {"/a/x.htm", "/a/b/x.htm"}}};
  struct Cause {
    const char* label;
    std::function<void(const std::filesystem::path& ownFile)> before;  // arranges the failure
  };
  const Cause causes[] = {
      {"changed by another writer",
       [&](const std::filesystem::path& ownFile) {
         // Another program writes the node's file while the save walks the children.
         auto walk = store->propagateToChildren;
         store->propagateToChildren = [walk, ownFile](policy::PolicyFiles& files, const std::string& webId,
                                                      bool self, const std::vector<std::string>& children,
                                                      const std::filesystem::path& siteFile) {
           walk(files, webId, self, children, siteFile);
           ASSERT_TRUE(platform::profile_write(ownFile, "Variables", "OTHER", "1"));
         };
       }},
      {"unwritable file",
       [](const std::filesystem::path& ownFile) { policy::testing::fail_writes_to(ownFile); }},
  };
  int round = 0;
  for (const Node& node : nodes) {
    for (const Cause& cause : causes) {
      SCOPED_TRACE(std::string(node.url) + ", " + cause.label);
      const std::string word = "FAILED" + std::to_string(++round) + "WORD";
      show(node.webId, node.url);
      store->currentSection = "Keywords";
      std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", word);
      ASSERT_NE(key, "");
      Row row{key, {"1", word, "0", "1", "0", "0"}};
      policy::config::AddAttributes(*store, key, row);
      policy::config::UpdateChanges(*store, "Keywords", ChangeOp::add, key, word);

      const auto walk = store->propagateToChildren;
      cause.before(policies() / node.ownFile);
      EXPECT_FALSE(policy::config::SaveCurrentSettings(*store, shipped_template(), node.webId, node.url).ok);
      policy::testing::fail_writes_to({});
      store->propagateToChildren = walk;
      // The shown node is still the one loaded: the walk's last child is not.
      ASSERT_FALSE(store->nodeChain.empty());
      EXPECT_EQ(store->nodeChain.back().relationship.myUrl, node.url);

      save(node.webId, node.url);
      EXPECT_EQ(own(node.ownFile, "Keywords", key), "1,2," + word);
      for (const std::string& page : node.governed)
        EXPECT_EQ(drive(get(page + "?q=" + policy::lower_case(word))).status_code(), 406) << page;
      // The next round starts from files without the word.
      show(node.webId, node.url);
      policy::config::UpdateChanges(*store, "Keywords", ChangeOp::remove, key, word);
      save(node.webId, node.url);
    }
  }
}

// A save whose last file cannot be written puts back the files it wrote
// before it: the child that dropped its own copy of the saved row (the parent
// now holds it) still holds it, and every file is as it was.
TEST_F(FailedSaveTest, AFailedSaveLeavesEveryFileAsItWas) {
  auto files = [&] {
    std::map<std::string, std::string> texts;
    for (const auto& entry : std::filesystem::directory_iterator(policies()))
      texts[entry.path().filename().string()] = testsupport::read_text(entry.path());
    return texts;
  };
  for (const char* url : {"/", "/a"}) {
    SCOPED_TRACE(url);
    const std::string word = std::string("KEPT") + (url[1] == 'a' ? "A" : "ROOT") + "WORD";
    std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", word);
    ASSERT_NE(key, "");
    // The child below already refuses the word itself.
    ASSERT_TRUE(
        platform::profile_write(policies() / "web1-2.ini", "Keywords", key.c_str(), ("1,2," + word).c_str()));
    show("1", url);
    store->currentSection = "Keywords";
    Row row{key, {"1", word, "0", "1", "0", "0"}};
    policy::config::AddAttributes(*store, key, row);
    policy::config::UpdateChanges(*store, "Keywords", ChangeOp::add, key, word);
    const auto before = files();
    policy::testing::fail_writes_to(policies() / "web1.ini");  // the last file the save writes
    policy::SaveResult saved = policy::config::SaveCurrentSettings(*store, shipped_template(), "1", url);
    policy::testing::fail_writes_to({});
    EXPECT_FALSE(saved.ok);
    EXPECT_EQ(files(), before);
    EXPECT_EQ(drive(get("/a/b/x.htm?q=" + policy::lower_case(word))).status_code(), 406);
    // Saved again, the parent holds the row and the child's copy goes.
    save("1", url);
    EXPECT_EQ(own("web1-2.ini", "Keywords", key), "<none>");
    EXPECT_EQ(drive(get("/a/b/x.htm?q=" + policy::lower_case(word))).status_code(), 406);
  }
}

// A file written before the one that failed, that cannot get its text back:
// the save names it (it holds the new text: the child's copy of the row is
// gone) beside the file that failed and the cause the system gave.
TEST_F(FailedSaveTest, AFileThatCannotBePutBackIsNamed) {
  const std::string word = "UNDONEWORD";
  std::string key = policy::webs::WriteNewItem(*store, "keywords", true, "", word);
  ASSERT_NE(key, "");
  ASSERT_TRUE(
      platform::profile_write(policies() / "web1-2.ini", "Keywords", key.c_str(), ("1,2," + word).c_str()));
  show("1", "/");
  store->currentSection = "Keywords";
  Row row{key, {"1", word, "0", "1", "0", "0"}};
  policy::config::AddAttributes(*store, key, row);
  policy::config::UpdateChanges(*store, "Keywords", ChangeOp::add, key, word);
  policy::testing::fail_writes_to(policies() / "web1.ini");          // the last file the save writes
  policy::testing::fail_writes_after(policies() / "web1-2.ini", 1);  // written, then not put back
  policy::SaveResult saved = policy::config::SaveCurrentSettings(*store, shipped_template(), "1", "/");
  policy::testing::fail_writes_to({});
  EXPECT_FALSE(saved.ok);
  EXPECT_EQ(saved.fault, policy::CommitFault::unwritable) << saved.failedFile;
  EXPECT_EQ(saved.file, policies() / "web1.ini");
  EXPECT_EQ(saved.error, ENOSPC);
  EXPECT_EQ(saved.notPutBack, std::vector<std::filesystem::path>{policies() / "web1-2.ini"});
  EXPECT_EQ(own("web1-2.ini", "Keywords", key), "<none>");
}

}  // namespace
