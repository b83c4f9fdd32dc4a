// The [url] entries of a site file: lookups, new keys and file numbers, the
// sorted rewrite that the filter loads, and the removal of empty URL files.
#include "policy/url_entries.h"

#include <gtest/gtest.h>

#include <random>
#include <set>

#include "filter/policy_loader.h"
#include "filter/policy_model.h"
#include "filter/thread_registry.h"
#include "platform/registry.h"
#include "store_fixture.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// Runs the [url] functions on a site file, web3.ini, that each test writes as literal text, so
// keys, file numbers and parents can be checked by hand. An entry reads key=name,parent key,path.
// Lookups go through a PolicyFiles object, and changes made through it are checked on disk only
// after commit(). The derived fixture at the end adds the filter's own loader as a second reader
// of the rewritten file.
class UrlEntriesTest : public policytest::StoreTest {
 protected:
  std::filesystem::path site() const { return policies() / "web3.ini"; }
  void write_url(const std::string& lines) { write_text(site(), "[url]\r\n" + lines); }
  std::string url_section() {
    std::string text = read_text(site());
    return text.substr(text.find("[url]"));
  }
  policy::PolicyFiles files;
};

TEST_F(UrlEntriesTest, LookupsAndNewKeys) {
  // Keys 1, 2, 3 and 5 are taken, the unreadable entry at 2 included, so the next key is 4. File
  // numbers 0, 1 and 3 are in use, so the next file number is 2.
  write_url("1=web3-0,0,/\r\n2=junk\r\n3=web3-1,1,/scripts\r\n5=web3-3,1,/b\r\n");
  auto found = policy::config::FindURL(files, site(), "/scripts");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->name, "web3-1");
  EXPECT_EQ(found->key, "3");
  EXPECT_EQ(found->parentKey, "1");
  EXPECT_FALSE(policy::config::FindURL(files, site(), "/Scripts"));
  EXPECT_FALSE(policy::config::FindURL(files, site(), "junk"));
  EXPECT_EQ(policy::config::GetNAK(files, site()), 4);
  EXPECT_EQ(policy::config::GetNWFID(files, site(), "3"), 2);
  EXPECT_EQ(policy::config::GetChildrens(files, site(), "/", false),
            (std::vector<std::string>{"/scripts", "/b"}));
  // With true the folder itself is part of the answer; with false, as above, only what lies below
  // it.
  EXPECT_EQ(policy::config::GetChildrens(files, site(), "/b", true), std::vector<std::string>{"/b"});
}

TEST_F(UrlEntriesTest, NewFileNumberIsNeitherUsedNorLeftOnDisk) {
  struct Case {
    const char* lines;
    std::vector<const char*> leftovers;
    int number;
  };
  // The lowest free number wins: 0, 1 and 3 give 2, and 5 alone gives 0. In the fifth case 0 is
  // taken by an entry and 1 and 2 by files on disk, one of them in capitals, which leaves 3.
  const Case cases[] = {
      {"1=web3-0,0,/\r\n2=web3-1,1,/a\r\n3=web3-3,1,/c\r\n", {}, 2},
      {"1=web3-0,0,/\r\n2=web3-1,1,/a\r\n", {}, 2},
      {"1=web3-5,0,/\r\n", {}, 0},
      {"1=web3-0,0,/\r\n2=web3-1,1,/a\r\n3=web3-1,1,/b\r\n", {}, 2},      // a number used twice
      {"1=web3-0,0,/\r\n2=x,1,/a\r\n", {"web3-1.ini", "WEB3-2.ini"}, 3},  // files left behind
      {"", {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lines);
    // Clears the previous case's leftovers, which would otherwise still count as taken numbers.
    std::filesystem::remove_all(policies());
    write_url(c.lines);
    for (const char* leftover : c.leftovers) write_text(policies() / leftover, "[Methods]\r\n1=1,GET\r\n");
    policy::PolicyFiles fresh;
    EXPECT_EQ(policy::config::GetNWFID(fresh, site(), "3"), c.number);
  }
}

TEST_F(UrlEntriesTest, NewEntryHangsBelowItsNearestAncestor) {
  write_url("1=web3-0,0,/\r\n2=web3-1,1,/a\r\n3=web3-2,1,/z\r\n");
  // The nearest entry above /a/b/c is /a with key 2, so 2 becomes the parent. Key 4 and file
  // number 3 are the next free ones.
  auto entry = policy::config::GetURLSectionV(files, site(), "3", "/a/b/c");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->first, "4");
  EXPECT_EQ(entry->second, "web3-3,2,/a/b/c");
  // Without a "/" entry nothing lies above /b, so no entry can be made.
  write_url("2=web3-1,0,/a\r\n");
  policy::PolicyFiles fresh;
  EXPECT_FALSE(policy::config::GetURLSectionV(fresh, site(), "3", "/b"));
}

TEST_F(UrlEntriesTest, RewriteSortsRenumbersAndFindsParents) {
  // The parents given here are all 0 and have to be worked out from the paths. After sorting, /a
  // stands at 2, so /a/x gets parent 2, while /ab gets 1 because /a does not end at a slash there.
  // Each path keeps its file name, and the unreadable entry moves to the end under a new key.
  write_url(
      "1=web3-3,0,/b\r\n2=bad\r\n3=web3-0,0,/\r\n4=web3-2,0,/a/x\r\n5=web3-1,0,/a\r\n6=web3-4,0,/ab\r\n");
  policy::config::UpdateURLSection(files, site());
  std::string failed;
  ASSERT_TRUE(files.commit(failed)) << failed;
  EXPECT_EQ(url_section(),
            "[url]\r\n1=web3-0,0,/\r\n2=web3-1,1,/a\r\n3=web3-2,2,/a/x\r\n4=web3-4,1,/ab\r\n5=web3-3,1,/"
            "b\r\n6=bad\r\n");
}

// An entry names a folder with or without its final "/", and governs what
// lies below it at a "/" boundary only.
TEST_F(UrlEntriesTest, FolderEntriesWrittenEitherWayAndGovernedAtSlashes) {
  write_url(
      "1=web3-0,0,/\r\n2=web3-1,1,/scripts/\r\n3=web3-2,1,/docs\r\n4=web3-3,3,/docs.bak\r\n5=web3-4,3,/docs/"
      "x\r\n6=web3-5,1,/scripts/cgi\r\n");
  struct Lookup {
    const char* path;
    const char* key;  // "" for none
  };
  for (const Lookup& l : {Lookup{"/scripts", "2"}, Lookup{"/scripts/", "2"}, Lookup{"/docs/", "3"},
                          Lookup{"/docs", "3"}, Lookup{"/Scripts", ""}, Lookup{"/doc", ""}}) {
    auto found = policy::config::FindURL(files, site(), l.path);
    EXPECT_EQ(found ? found->key : std::string(), l.key) << l.path;
  }
  EXPECT_EQ(policy::config::GetChildrens(files, site(), "/docs", false), std::vector<std::string>{"/docs/x"});
  EXPECT_EQ(policy::config::GetChildrens(files, site(), "/scripts", true),
            (std::vector<std::string>{"/scripts/", "/scripts/cgi"}));
  // "." sorts before "/", so /docs.bak lands between /docs and /docs/x. The parent of /docs/x is
  // still 2, which shows that the line just before is not simply taken as the parent.
  policy::config::UpdateURLSection(files, site());
  std::string failed;
  ASSERT_TRUE(files.commit(failed)) << failed;
  EXPECT_EQ(url_section(),
            "[url]\r\n1=web3-0,0,/\r\n2=web3-2,1,/docs\r\n3=web3-3,1,/docs.bak\r\n4=web3-4,2,/docs/x\r\n"
            "5=web3-1,1,/scripts/\r\n6=web3-5,5,/scripts/cgi\r\n");
}

TEST_F(UrlEntriesTest, EmptyUrlFileGoesWithItsEntryButNeverASiteFile) {
  write_url("1=web3-0,0,/\r\n2=web3-1,1,/a\r\n");
  write_text(policies() / "web3-1.ini", "[Keywords]\r\n");
  write_text(policies() / "web3-0.ini", "[Keywords]\r\n");
  // A section header without keys counts as empty. The file for /a goes together with its entry,
  // whereas the root's file goes alone.
  policy::config::CleanUS(files, site(), policies() / "web3-1.ini", "/a", "3");
  policy::config::CleanUS(files, site(), policies() / "web3-0.ini", "/", "3");
  policy::config::CleanUS(files, site(), policies() / "web0.ini", "GLOBAL", "0");
  // Here the site file itself is passed as the file to clean; it has to survive, since the [url]
  // section is read from it below.
  policy::config::CleanUS(files, site(), site(), "/", "3");
  std::string failed;
  ASSERT_TRUE(files.commit(failed));
  EXPECT_FALSE(std::filesystem::exists(policies() / "web3-1.ini"));
  EXPECT_FALSE(std::filesystem::exists(policies() / "web3-0.ini"));
  EXPECT_EQ(url_section(), "[url]\r\n1=web3-0,0,/\r\n");  // the root entry stays
}

class UrlSetsThroughTheFilter : public UrlEntriesTest {
 protected:
  void TearDown() override {
    terminate_thread_ll();
    // The published root is swapped for null and the one handed back is freed, so the next test
    // does not start with this one's policies.
    free_policy_root(publish_policy_root(nullptr));
  }
};

TEST_F(UrlSetsThroughTheFilter, RandomSetsKeepEveryEntryAndLoad) {
  ASSERT_TRUE(platform::write_registry_string("SOFTWARE\\Norvane\\Veyrguard2", "Path", install().string()));
  write_text(policies() / "option.ini", "[webs]\r\n3=1\r\n");
  // The fixed seed lets a failing set come back when the same build runs again.
  std::mt19937 random(11);
  for (size_t size : {1, 7, 60, 450}) {
    SCOPED_TRACE(size);
    std::set<std::string> paths{"/"};
    // Eight folder names at up to three levels give 8 + 64 + 512 = 584 paths, 585 with "/". A size
    // above that would keep this loop from ending. Names such as a and ab test the slash boundary.
    while (paths.size() < size) {
      std::string path;
      for (int depth = 1 + static_cast<int>(random() % 3); depth > 0; --depth) {
        path += "/" + std::string(1, static_cast<char>('a' + random() % 4)) + (random() % 2 ? "b" : "");
      }
      paths.insert(path);
    }
    std::vector<std::string> shuffled(paths.begin(), paths.end());
    std::shuffle(shuffled.begin(), shuffled.end(), random);
    std::string lines;
    for (size_t i = 0; i < shuffled.size(); ++i) {
      // The parent is a random 0 to 2, so the rewrite cannot pass by keeping what it finds.
      lines += std::to_string(i + 1) + "=web3-" + std::to_string(i) + "," + std::to_string(random() % 3) +
               "," + shuffled[i] + "\r\n";
    }
    write_url(lines);
    policy::config::UpdateURLSection(files, site());
    std::string failed;
    ASSERT_TRUE(files.commit(failed));
    std::string once = read_text(site());
    std::vector<policy::UrlEntry> entries = policy::url_entries(files, site());
    ASSERT_EQ(entries.size(), paths.size());
    std::set<std::string> seen;
    for (size_t i = 0; i < entries.size(); ++i) {
      const policy::UrlEntry& entry = entries[i];
      EXPECT_EQ(entry.key, std::to_string(i + 1));
      seen.insert(entry.path);
      int64_t parent = policy::leading_integer(entry.parentKey);
      // A parent stands before its children in the sorted list; the root has 0.
      EXPECT_LT(parent, static_cast<int64_t>(i + 1));
      // The parent is the longest other path that holds it at a "/" boundary.
      size_t longest = 0;
      int64_t expected = 0;
      for (size_t j = 0; j < entries.size(); ++j) {
        const std::string& other = entries[j].path;
        // "/" needs its own test, because adding a slash would give "//", which starts none of
        // these paths.
        bool above = other == "/" || entry.path.rfind(other + "/", 0) == 0;
        if (j != i && other != entry.path && above && other.size() >= longest) {
          longest = other.size();
          expected = static_cast<int64_t>(j + 1);
        }
      }
      EXPECT_EQ(parent, expected) << entry.path;
    }
    EXPECT_EQ(seen, paths);
    policy::config::UpdateURLSection(files, site());
    ASSERT_TRUE(files.commit(failed));
    EXPECT_EQ(read_text(site()), once);  // idempotent
    LoadPolicies();
    PolicyRoot* root = currentPolicyRoot.load();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->webs[3], nullptr);
    // An equal count shows that the loader dropped no entry of the rewritten file.
    EXPECT_EQ(root->webs[3]->entryCount, static_cast<int>(paths.size()));
  }
}

}  // namespace
