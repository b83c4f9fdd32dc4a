// Catalog keys as the shipped programs take them: two vg-console processes
// over one system root adding keywords and applying at the same moment, and
// a received policy merged by the "/ufn" start over a catalog whose
// [nextkeys] names a key in use. No keyword is lost from the files or from
// what the running filter refuses, and a key that cannot be taken is said.
// Folder keys likewise: two consoles adding a folder each to one site at
// once both keep their folder, under keys of their own; adding the same
// folder at once, the site lists it once and the second console says so.
#include <future>
#include <set>

#include "platform/testsupport/lock_holder.h"
#include "policy/policy_lock.h"
#include "policy/text_rules.h"
#include "sitemanager/tests/two_sites_fixture.h"
#include "sitemanager/tests/web_console.h"

namespace sites {
namespace {

using namespace std::chrono_literals;

class CatalogKeysTest : public testing::TwoSitesTest {
 protected:
  // Starts vg-console with the steps that add `word` on the global Keywords
  // tab and apply; it runs on while the caller starts the other. Without
  // `quiet` a message box that no step answers fails the run.
  void start_adding(e2e::WebhostProcess& console, const std::string& word, bool quiet = true) {
    std::filesystem::path file = sysroot.path() / (word + ".script");
    testsupport::write_text(file,
                            "expand DetectedComputerName\nselect allwebs\ntab \"Keywords\"\n"
                            "tool ID_VGRD_AddNewItem\ntype " +
                                word + "\ncommit\ntool ID_VGRD_ApplyChanges\n");
    std::vector<std::string> args{"--control", PROG_ID, "--root",   install().string(),
                                  "--docpath", "docs",  "--script", file.string()};
    if (quiet) args.push_back("--quiet");
    std::string error;
    ASSERT_TRUE(console.start_program(VG_CONSOLE_PROGRAM, sysroot.path(), error, args, 120s, false)) << error;
  }
  // The key of the section's entry for the word; empty when none.
  std::string key_of(const std::string& file, const std::string& section, const std::string& word) {
    for (const std::string& key : platform::profile_keys(policies() / file, section)) {
      std::string value = platform::profile_read(policies() / file, section, key, "");
      if (value == word || value.ends_with("," + word)) return key;
    }
    return "";
  }
  bool refused(const std::string& word) {
    return status_when(port, "/?q=" + policy::lower_case(word), 406) == 406;
  }
  // Site 1's own folder switched off, so that the filter serves only what lies in a folder
  // the site allows.
  void switch_off_site_folder() {
    const std::filesystem::path site = policies() / "web1.ini";
    for (const std::string& key : platform::profile_keys(site, "Folders")) {
      if (platform::profile_read(site, "Folders", key, "") == "1," + wwwroot().string()) {
        ASSERT_TRUE(
            platform::profile_write(site, "Folders", key.c_str(), ("0," + wwwroot().string()).c_str()));
      }
    }
  }
};

TEST_F(CatalogKeysTest, TwoConsolesApplyingAtOnceLoseNoKeyword) {
  first_start();
  ASSERT_TRUE(arm());
  constexpr int ROUNDS = 8;
  for (int round = 1; round <= ROUNDS && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    // No word is a part of another, so each refusal is that word's own.
    const std::string words[] = {"FIRST" + std::to_string(round) + "WORD",
                                 "SECOND" + std::to_string(round) + "WORD"};
    e2e::WebhostProcess first, second;
    start_adding(first, words[0]);
    start_adding(second, words[1]);
    EXPECT_EQ(first.wait_exit(240s), 0) << first.output();
    EXPECT_EQ(second.wait_exit(240s), 0) << second.output();
    for (const std::string& word : words) {
      EXPECT_NE(key_of("AllSections.ini", "All_keywords", word), "") << word;
      EXPECT_NE(key_of("web0.ini", "Keywords", word), "") << word;
      EXPECT_TRUE(refused(word)) << word;
    }
  }
}

// Site 1's own folder switched off, so that the filter serves only what lies
// in a folder the site allows. Each round two consoles add one allowed folder
// each below it, both before either applies (so both are handed the same
// free key), then apply at once. Both folders are in [Folders] under keys of
// their own, and the filter serves the files of both.
TEST_F(CatalogKeysTest, TwoConsolesAddingFoldersAtOnceKeepBoth) {
  first_start();
  ASSERT_NO_FATAL_FAILURE(switch_off_site_folder());
  ASSERT_TRUE(arm());
  ASSERT_EQ(status_when(port, "/index.htm", 406), 406);
  constexpr int ROUNDS = 3;
  for (int round = 1; round <= ROUNDS && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string names[] = {"first" + std::to_string(round), "second" + std::to_string(round)};
    testing::WebConsole consoles[2];
    for (int i = 0; i < 2; ++i) {
      testsupport::write_text(wwwroot() / names[i] / "x.htm", names[i]);
      std::string error;
      ASSERT_TRUE(consoles[i].start(sysroot.path(), PROG_ID, install(), error)) << error;
      ASSERT_EQ(consoles[i].steps("expand DetectedComputerName\nselect Web1\ntab \"Folders\"\n"
                                  "tool ID_VGRD_AddNewItem\ntype " +
                                  (wwwroot() / names[i]).string() + "\ncommit\n"),
                "");
    }
    auto applied =
        std::async(std::launch::async, [&] { return consoles[0].step("tool ID_VGRD_ApplyChanges"); });
    EXPECT_EQ(consoles[1].step("tool ID_VGRD_ApplyChanges"), "");
    EXPECT_EQ(applied.get(), "");
    for (testing::WebConsole& console : consoles) EXPECT_EQ(console.quit(), 0) << console.output();
    std::set<std::string> keys;
    for (const std::string& name : names) {
      const std::string key = key_of("web1.ini", "Folders", (wwwroot() / name).string());
      EXPECT_NE(key, "") << name << ":\n" << policy_text("web1.ini");
      keys.insert(key);
      EXPECT_EQ(status_when(port, "/" + name + "/x.htm", 200), 200) << name;
    }
    EXPECT_EQ(keys.size(), 2u);
  }
}

// Each round two consoles add the same allowed folder below site 1, both
// before either applies, then apply at once; the second adds another folder
// first, so the two hand the same folder different keys. [Folders] lists
// each folder once, the console whose save came second says so in a message
// box, and the filter serves both folders.
TEST_F(CatalogKeysTest, TwoConsolesAddingTheSameFolderListItOnce) {
  first_start();
  ASSERT_NO_FATAL_FAILURE(switch_off_site_folder());
  ASSERT_TRUE(arm());
  constexpr int ROUNDS = 3;
  for (int round = 1; round <= ROUNDS && !HasFailure(); ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const std::string name = "same" + std::to_string(round), other = "other" + std::to_string(round);
    const std::string folder = (wwwroot() / name).string();
    for (const std::string& made : {name, other}) testsupport::write_text(wwwroot() / made / "x.htm", made);
    const std::string add = "tool ID_VGRD_AddNewItem\ntype ";
    const std::string steps[] = {add + folder + "\ncommit\n", add + (wwwroot() / other).string() +
                                                                  "\ncommit\n" + add + folder + "\ncommit\n"};
    testing::WebConsole consoles[2];
    for (int i = 0; i < 2; ++i) {
      std::string error;
      ASSERT_TRUE(consoles[i].start(sysroot.path(), PROG_ID, install(), error, false)) << error;
      ASSERT_EQ(consoles[i].steps("expand DetectedComputerName\nselect Web1\ntab \"Folders\"\n" + steps[i]),
                "");
    }
    std::future<std::string> applied[2];
    for (int i = 0; i < 2; ++i)
      applied[i] =
          std::async(std::launch::async, [&, i] { return consoles[i].step("tool ID_VGRD_ApplyChanges"); });
    // The second save's message box stays until it is answered.
    std::vector<std::string> said;
    for (int i = 0; i < 2; ++i) {
      bool answered = false;
      while (!answered && applied[i].wait_for(20ms) != std::future_status::ready) {
        nlohmann::json state = consoles[i].state();
        if (!state.is_object() || state["dialogs"].empty()) continue;
        said.push_back(state["dialogs"][0].value("text", ""));
        EXPECT_EQ(consoles[i].step("answer ok"), "");
        answered = true;
      }
      EXPECT_EQ(applied[i].get(), "");
    }
    for (testing::WebConsole& console : consoles) EXPECT_EQ(console.quit(), 0) << console.output();
    EXPECT_EQ(said, std::vector<std::string>{testing::english(2121) + folder});
    for (const std::string& made : {name, other}) {
      int entries = 0;
      for (const std::string& key : platform::profile_keys(policies() / "web1.ini", "Folders")) {
        std::string value = platform::profile_read(policies() / "web1.ini", "Folders", key, "");
        if (policy::equal_ignoring_case(value.substr(value.find(',') + 1), (wwwroot() / made).string()))
          ++entries;
      }
      EXPECT_EQ(entries, 1) << made << ":\n" << policy_text("web1.ini");
      EXPECT_EQ(status_when(port, "/" + made + "/x.htm", 200), 200) << made;
    }
  }
}

// With the policy writer lock held by another process past the bounded
// wait, the operator's new keyword is refused with a message saying that
// another program is writing the policies (the debug log names the lock),
// the run fails, and no file changes.
TEST_F(CatalogKeysTest, KeyThatCannotBeTakenIsReportedAndNothingIsWritten) {
  first_start();
  const std::string before = policy_text("web0.ini") + policy_text("AllSections.ini");
  ::setenv("VEYRGUARD_LOCK_WAIT_MS", "300", 1);
  {
    testsupport::LockHolder holder(policy::PolicyWriteLock::path());
    ASSERT_TRUE(holder.held());
    e2e::WebhostProcess console;
    start_adding(console, "LOCKEDWORD", false);
    EXPECT_EQ(console.wait_exit(240s), 1) << console.output();
    // The operator is told what happened and what to do; the debug log keeps why.
    const std::string said = console.output();
    EXPECT_NE(said.find(testing::english(2118)), std::string::npos) << said;
    EXPECT_EQ(said.find(":err:"), std::string::npos) << said;
    EXPECT_TRUE(logged("GetIniKey:err:no key for \"LOCKEDWORD\" in the catalogue: " +
                       policy::PolicyWriteLock::path().string() +
                       ": held by another process; gave up after 300 ms"));
  }
  ::unsetenv("VEYRGUARD_LOCK_WAIT_MS");
  EXPECT_EQ(policy_text("web0.ini") + policy_text("AllSections.ini"), before);
}

// The central-policy monitor's start of the console merges the received
// policy: its new keyword takes a free key, not the one [nextkeys] names,
// where the global policy already files a keyword of its own.
TEST_F(CatalogKeysTest, MergedPolicyKeepsTheGlobalKeywordAtTheKeyNextKeysNames) {
  first_start();
  ASSERT_TRUE(arm());
  e2e::WebhostProcess console;
  start_adding(console, "MYWORD");
  ASSERT_EQ(console.wait_exit(240s), 0) << console.output();
  const std::string taken = key_of("web0.ini", "Keywords", "MYWORD");
  ASSERT_NE(taken, "");
  ASSERT_TRUE(refused("MYWORD"));
  ASSERT_TRUE(platform::profile_write(policies() / "AllSections.ini", "nextkeys", "keywords", taken.c_str()));

  // Another installation's global policy: this one's, with a keyword more.
  const std::filesystem::path received = install() / "VGRD_Policy.ini";
  std::filesystem::copy_file(policies() / "web0.ini", received);
  std::string row = platform::profile_read(policies() / "web0.ini", "Keywords", taken, "");
  row = row.substr(0, row.rfind(',') + 1) + "THEIRWORD";
  ASSERT_TRUE(platform::profile_write(received, "Keywords", "900", row.c_str()));
  testsupport::write_text(sysroot.path() / "console" / "console.ini",
                          "[FolderNames]\r\nRoot=" + install().string() + "\r\ndocpath=docs\r\n");
  std::string command = "timeout 200 '" + std::string(VG_CONSOLE_PROGRAM) + "' /ufn Veyrguard > '" +
                        (sysroot.path() / "ufn.out").string() + "' 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << testsupport::read_text(sysroot.path() / "ufn.out");

  EXPECT_FALSE(std::filesystem::exists(received));
  EXPECT_EQ(key_of("web0.ini", "Keywords", "MYWORD"), taken);
  const std::string theirs = key_of("web0.ini", "Keywords", "THEIRWORD");
  EXPECT_NE(theirs, "");
  EXPECT_NE(theirs, taken);
  EXPECT_EQ(key_of("AllSections.ini", "All_keywords", "THEIRWORD"), theirs);
  EXPECT_TRUE(refused("MYWORD"));
  EXPECT_TRUE(refused("THEIRWORD"));
}

}  // namespace
}  // namespace sites
