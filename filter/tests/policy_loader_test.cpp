// Loading real policy file sets from a temporary system root: defaults,
// inheritance, bounds, failures that keep the tree in force, and reloads
// while requests hold trees.
#include "filter/policy_loader.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "filter/guarded_heap.h"
#include "filter/policy_release.h"
#include "filter/refresh_listener.h"
#include "filter/tests/demo_policy.h"
#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testsupport::write_text;

class PolicyLoaderTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE,
                                                (sysroot.path() / "vg").string()));
    deferredFreeDelayMs = 20;
  }
  void TearDown() override {
    smalloc_fail_after(-1);
    terminate_thread_ll();
    free_policy_root(publish_policy_root(nullptr));
    deferredFreeDelayMs = 30000;
  }
  void file(const std::string& name, const std::string& text) {
    write_text(sysroot.path() / "vg" / "Policies" / name, text);
  }
  // One protected site (1) whose [url] section is `urls`.
  void site(const std::string& urls, const std::string& extra = "") {
    file("option.ini", "[webs]\r\n1=1\r\n");
    file("web1.ini", "[url]\r\n" + urls + extra);
  }
  PolicyRoot* load() {
    LoadPolicies();
    return currentPolicyRoot.load();
  }
  UrlPolicy& entry(int slot) { return currentPolicyRoot.load()->webs[1]->entries[slot]; }
  static size_t events(DWORD id) {
    size_t count = 0;
    for (const auto& e : platform::read_event_log()) count += e.id == id;
    return count;
  }
};

std::vector<std::string> texts(const StringArray& array, bool keywords = false) {
  std::vector<std::string> out;
  for (uint32_t i = 0; i < array.count; ++i) {
    std::string text(array.strings[i], array.lengths[i]);
    if (keywords) text = std::to_string(static_cast<unsigned char>(text[0])) + ":" + text.substr(1);
    out.push_back(text);
  }
  return out;
}

std::vector<std::string> variables(const UrlPolicy& policy) {
  std::vector<std::string> out;
  for (ListNode* node = policy.variables.sentinel.next; node != nullptr; node = node->next) {
    auto* pair = static_cast<VariablePair*>(node->data);
    out.push_back(std::string(pair->name) + "=" + pair->value);
  }
  return out;
}

TEST_F(PolicyLoaderTest, EventTypesDefaultsAndEmptyValues) {
  struct Case {
    const char* option;  // nullptr: no option.ini
    EventTypePair expected[VIOLATION_TYPE_COUNT];
  } cases[] = {
      {nullptr, {{1, 6}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}}},
      {"[General]\r\nRefresh=60\r\n", {{1, 6}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}, {1, 9}}},
      {"[EventTypes]\r\nVFE=\r\nVHB=3\r\nvkw=4,5\r\nVRFC=7,8,9\r\n",
       {{0, 0}, {3, 0}, {1, 9}, {1, 9}, {4, 5}, {1, 9}, {7, 8}}},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(sysroot.path() / "vg");
    if (c.option != nullptr) file("option.ini", c.option);
    PolicyRoot* root = load();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->logDir, "Error");
    for (int t = 0; t < VIOLATION_TYPE_COUNT; ++t) {
      EXPECT_EQ(root->eventTypes[t].a, c.expected[t].a) << t;
      EXPECT_EQ(root->eventTypes[t].b, c.expected[t].b) << t;
    }
    for (int s = 0; s < MAX_SITES; ++s) ASSERT_EQ(root->webs[s], nullptr);
  }
}

TEST_F(PolicyLoaderTest, BuffersFlagsAndMissingUrlFile) {
  file("web0.ini", "[Buffers]\r\nURL=1,100\r\nCookie=1,4096\r\nQuery=1,50\r\nUser-Agent=1,4294967296\r\n");
  file("web1-0.ini", "[Buffers]\r\nCookie=0,4096\r\nQuery=x,7\r\nbogus=1,9\r\n");
  site("1=web1-0,0,/\r\n2=web1-1,1,/scripts/\r\n");  // web1-1.ini does not exist
  ASSERT_NE(load(), nullptr);
  for (int slot : {0, 1}) {
    const UrlPolicy& policy = entry(slot);
    EXPECT_EQ(policy.limits[LIMIT_URL], 9u);  // an unknown key sets the URL limit
    EXPECT_EQ(policy.limits[LIMIT_COOKIE], 0u);
    EXPECT_EQ(policy.limits[LIMIT_QUERY], 50u);
    EXPECT_EQ(policy.limits[LIMIT_USER_AGENT], 4294967295u);
  }
  EXPECT_STREQ(entry(0).urlPrefix, "/");
  EXPECT_STREQ(entry(1).urlPrefix, "/SCRIPTS/");
}

TEST_F(PolicyLoaderTest, ShellcodeOnlyAddsAndSkipsBadBytes) {
  file("web0.ini", "[Shellcode]\r\nPost=1,1,2\r\nURL=1,65\r\n");
  file("web1-0.ini", "[Shellcode]\r\nPost=1,255,254\r\nURL=0,200\r\nQuery=257,300,-1,7\r\n");
  site("1=web1-0,0,/\r\n");
  ASSERT_NE(load(), nullptr);
  const UrlPolicy& policy = entry(0);
  EXPECT_EQ(policy.highBitEnabled[HIGHBIT_POST], 1);
  for (int b : {1, 2, 254, 255}) EXPECT_EQ(policy.highBitFlags[HIGHBIT_POST][b], 1) << b;
  EXPECT_EQ(policy.highBitFlags[HIGHBIT_POST][253], 0);
  EXPECT_EQ(policy.highBitEnabled[HIGHBIT_URL], 0);
  EXPECT_EQ(policy.highBitFlags[HIGHBIT_URL][65], 1);
  EXPECT_EQ(policy.highBitFlags[HIGHBIT_URL][200], 0);
  EXPECT_EQ(policy.highBitEnabled[HIGHBIT_QUERY], 1);  // low byte of 257
  EXPECT_EQ(policy.highBitFlags[HIGHBIT_QUERY][7], 1);
  EXPECT_EQ(events(EVENT_POLICY_LINE_SKIPPED), 1u);
}

TEST_F(PolicyLoaderTest, KeywordsMasksAndRemovalLeaveTheParent) {
  file("web0.ini", "[Keywords]\r\n1=1,264,union select\r\n2=1,1,../\r\n3=0,1,NOT THERE\r\n4=2,1,ignored\r\n");
  file("web1-0.ini", "[dynamickeyword]\r\n0=1,3,%u\r\n1=1,5,../\r\n");
  file("web1-1.ini", "[Keywords]\r\n1=0,1,../\r\n");
  site("1=web1-0,0,/\r\n2=web1-1,1,/child/\r\n");
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(texts(entry(0).keywords, true), (std::vector<std::string>{"8:UNION SELECT", "5:../", "3:%U"}));
  EXPECT_EQ(texts(entry(1).keywords, true), (std::vector<std::string>{"8:UNION SELECT", "3:%U"}));
  EXPECT_EQ(entry(0).keywords.lengths[0], 13u);  // the mask byte counts
  EXPECT_GE(longestKeywordLength.load(), 12u);
}

TEST_F(PolicyLoaderTest, MethodsAndFolders) {
  file("web0.ini", "[Methods]\r\n1=1,get\r\n2=1,POST\r\n3=1,GET\r\n");
  file("web1-0.ini", "[Methods]\r\n1=0,post\r\n2=2,PUT\r\n");
  site("1=web1-0,0,/\r\n", "[Folders]\r\n0=1,c:/site\r\n1=0,c:/x\r\n2=1,C:/SITE\r\n3=1,c:/site/app\r\n");
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(texts(entry(0).methods), (std::vector<std::string>{"GET"}));
  EXPECT_EQ(texts(currentPolicyRoot.load()->webs[1]->folders),
            (std::vector<std::string>{"C:/SITE", "C:/SITE/APP"}));
}

TEST_F(PolicyLoaderTest, VariablesFirstWinsAndStayWithTheirPolicy) {
  file("web0.ini", "[Variables]\r\nEMAIL=a@example.com\r\n");
  file("web1-0.ini", "[Variables]\r\nEMAIL=b@example.com\r\nSITE=one\r\n");
  file("web1-1.ini", "[Variables]\r\nNEW=two\r\n");
  site("1=web1-0,0,/\r\n2=web1-1,1,/a/\r\n3=web1-2,1,/b/\r\n");
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(variables(entry(0)), (std::vector<std::string>{"EMAIL=a@example.com", "SITE=one"}));
  EXPECT_EQ(variables(entry(1)), (std::vector<std::string>{"EMAIL=a@example.com", "SITE=one", "NEW=two"}));
  EXPECT_EQ(variables(entry(2)), (std::vector<std::string>{"EMAIL=a@example.com", "SITE=one"}));
}

TEST_F(PolicyLoaderTest, ParentListedLaterStartsEmpty) {
  file("web0.ini", "[Buffers]\r\nURL=1,100\r\n");
  file("web1-1.ini", "[Methods]\r\n1=1,GET\r\n");
  site("1=web1-0,0,/\r\n2=web1-1,3,/a/\r\n3=web1-2,1,/b/\r\n");
  ASSERT_NE(load(), nullptr);
  EXPECT_EQ(entry(1).limits[LIMIT_URL], 0u);
  EXPECT_EQ(texts(entry(1).methods), (std::vector<std::string>{"GET"}));
  EXPECT_EQ(entry(2).limits[LIMIT_URL], 100u);
}

TEST_F(PolicyLoaderTest, SiteFilesAndWebSwitches) {
  struct Case {
    const char* web;  // the [web] section and what follows
    int rfcCheck, rfcLog, testMode;
  } cases[] = {
      {"", 1, 1, 0},
      {"[web]\r\nRFCCheck=\r\nRFCLog=\r\nTestMode=\r\n", 1, 0, 0},
      {"[web]\r\nRFCCheck=0\r\nRFCLog=0\r\nTestMode=1\r\n", 0, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.web);
    file("option.ini", "[webs]\r\n1=1\r\n2=1\r\n3=\r\n0=x\r\n");
    file("web1.ini", std::string("[url]\r\n1=web1-0,0,/\r\n") + c.web);
    file("web0.ini", "[url]\r\n1=web1-0,0,/\r\n[web]\r\nTestMode=1\r\n");
    PolicyRoot* root = load();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->webs[1]->rfcCheck, c.rfcCheck);
    EXPECT_EQ(root->webs[1]->rfcLog, c.rfcLog);
    EXPECT_EQ(root->webs[1]->testMode, c.testMode);
    ASSERT_NE(root->webs[2], nullptr);  // missing site file: a site without URL policies
    EXPECT_EQ(root->webs[2]->entryCount, 0);
    EXPECT_EQ(FindUrlPolicy("/", root->webs[2]), nullptr);
    EXPECT_EQ(root->webs[3], nullptr);  // empty [webs] value
    ASSERT_NE(root->webs[0], nullptr);
    EXPECT_EQ(root->webs[0]->testMode, 1);
  }
}

// Every site of a [webs] list longer than 32000 bytes gets its policy.
TEST_F(PolicyLoaderTest, LongListOfSitesIsReadWhole) {
  std::string webs = "[webs]\r\n";
  for (int site = 0; site < MAX_SITES; ++site) webs += std::to_string(site) + "=1\r\n";
  file("option.ini", webs);
  file("web8195.ini", "[url]\r\n1=last,0,/\r\n");
  PolicyRoot* root = load();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->webs[8195], nullptr);
  EXPECT_EQ(root->webs[8195]->entryCount, 1);
  EXPECT_NE(root->webs[7000], nullptr);
}

TEST_F(PolicyLoaderTest, SiteFileWithoutUrlSectionHasNoSwitches) {
  site("", "[web]\r\nRFCCheck=1\r\n[Folders]\r\n0=1,c:/x\r\n");
  file("web1.ini", "[web]\r\nRFCCheck=1\r\n[Folders]\r\n0=1,c:/x\r\n");
  PolicyRoot* root = load();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->webs[1]->rfcCheck, 0);
  EXPECT_EQ(root->webs[1]->rfcLog, 0);
  EXPECT_EQ(root->webs[1]->folders.count, 0u);
}

TEST_F(PolicyLoaderTest, FileExistenceCheckRules) {
  struct Case {
    const char* global;
    const char* child;
    int expected;
  } cases[] = {
      {"[IfFileExist]\r\nCheck=1\r\n", "", 1},
      {"[IfFileExist]\r\nCheck=1\r\n", "[IfFileExist]\r\nCheck=0\r\n", 0},
      {"[IfFileExist]\r\nCheck=1\r\n", "[IfFileExist]\r\nCheck=\r\n", 1},
      {"[IfFileExist]\r\nCheck=1\r\n", "[IfFileExist]\r\nCheck=2\r\n", 0},
      {"", "[IfFileExist]\r\nOther=5\r\n", 1},
      {"", "[IfFileExist]\r\n", 0},
      {"", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.global) + " / " + c.child);
    file("web0.ini", c.global);
    file("web1-0.ini", c.child);
    site("1=web1-0,0,/\r\n");
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(entry(0).checkFileExists, c.expected);
  }
}

TEST_F(PolicyLoaderTest, ErrorsSetTheReportSwitch) {
  struct Case {
    const char* errors;
    int report404;
  } cases[] = {{"404file=0,2,/x.htm", 0},
               {"404file=1,1,", 1},
               {"404file=x", 1},
               {"404File=1,1", 0},
               {"406file=0,1", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.errors);
    file("web1-0.ini", std::string("[Errors]\r\n") + c.errors + "\r\n");
    site("1=web1-0,0,/\r\n");
    ASSERT_NE(load(), nullptr);
    EXPECT_EQ(entry(0).report404, c.report404);
  }
}

TEST_F(PolicyLoaderTest, RedirectTargetWithALineBreakIsSkippedAndTheInheritedResponseStays) {
  file("web0.ini", "[Errors]\r\n406file=1,2,/safe.htm\r\n");
  file("web1-0.ini", "[Errors]\r\n406file=1,2,/x\rSet-Cookie: stolen=1\r\n");
  site("1=web1-0,0,/\r\n");
  ASSERT_NE(load(), nullptr);
  ASSERT_NE(entry(0).response406, nullptr);
  EXPECT_STREQ(entry(0).response406->target, "/safe.htm");
}

TEST_F(PolicyLoaderTest, LongestPrefixWinsAfterLoading) {
  site("1=web1-0,0,/\r\n2=web1-1,1,/scripts/\r\n3=web1-2,2,/scripts/admin/\r\n");
  PolicyRoot* root = load();
  ASSERT_NE(root, nullptr);
  WebPolicy* web = root->webs[1];
  EXPECT_EQ(FindUrlPolicy("/SCRIPTS/ADMIN/X.ASP", web), &web->entries[2]);
  EXPECT_EQ(FindUrlPolicy("/SCRIPTS/X.ASP", web), &web->entries[1]);
  EXPECT_EQ(FindUrlPolicy("/DOCS/", web), &web->entries[0]);
  EXPECT_EQ(FindUrlPolicy("NOSLASH", web), &web->entries[0]);
}

// An entry without a prefix, however it is written, governs no path: a path
// outside the other prefixes falls to the first URL policy, and the load says
// so unless that first one is itself written without a prefix.
TEST_F(PolicyLoaderTest, AnEntryWithoutAPrefixLeavesOtherPathsToTheFirstAndIsReported) {
  const struct {
    const char* urls;
    int otherPaths;  // the slot that holds /HELLO.TXT
    int scripts;     // the slot that holds /SCRIPTS/X
    const char* reported;
  } rows[] = {
      {"1=web1-1,0,/scripts/\r\n2=web1-0,0,\r\n", 0, 0, "first one, [url] 1 (/SCRIPTS/)"},
      {"1=web1-1,0,/scripts/\r\n2=web1-0,0\r\n", 0, 0, "first one, [url] 1 (/SCRIPTS/)"},
      {"1=web1-1,0,/scripts/\r\n2=web1-0\r\n", 0, 0, "first one, [url] 1 (/SCRIPTS/)"},
      {"1=web1-0,0,\r\n2=web1-1,1,/scripts/\r\n", 0, 1, nullptr},  // the first is for every path
      {"1=web1-1,0,/scripts/\r\n2=web1-0,0,\r\n3=web1-0,0,/\r\n", 2, 0, nullptr},
  };
  for (const auto& row : rows) {
    const size_t before = platform::read_event_log().size();
    site(row.urls);
    PolicyRoot* root = load();
    ASSERT_NE(root, nullptr) << row.urls;
    WebPolicy* web = root->webs[1];
    EXPECT_EQ(FindUrlPolicy("/HELLO.TXT", web), &web->entries[row.otherPaths]) << row.urls;
    EXPECT_EQ(FindUrlPolicy("/SCRIPTS/X", web), &web->entries[row.scripts]) << row.urls;
    const std::vector<platform::EventLogEntry> log = platform::read_event_log();
    std::string report;
    for (size_t i = before; i < log.size(); ++i)
      if (log[i].id == EVENT_SITE_NOT_PROTECTED) report += log[i].data;
    if (row.reported == nullptr) {
      EXPECT_EQ(report, "") << row.urls;
    } else {
      EXPECT_NE(report.find("no URL policy for / is loaded; requests outside its URL policies are inspected "
                            "under its " +
                            std::string(row.reported)),
                std::string::npos)
          << row.urls << "\n"
          << report;
    }
  }
}

TEST_F(PolicyLoaderTest, OutOfBoundsLinesAreSkippedAndLogged) {
  file("option.ini", "[webs]\r\n1=1\r\n8196=1\r\n-1=1\r\n8195=1\r\n");
  file("web1.ini", "[url]\r\n1=web1-0,0,/\r\n2=web1-1,5,/x/\r\n7=web1-2,0,/y/\r\n");
  file("web1-1.ini", "[Methods]\r\n1=1,GET\r\n");
  PolicyRoot* root = load();
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->webs[1], nullptr);
  ASSERT_NE(root->webs[8195], nullptr);
  EXPECT_EQ(root->webs[1]->entryCount, 3);
  EXPECT_EQ(root->webs[1]->entries[1].methods.count, 0u);  // parent 5 skipped the line
  EXPECT_STREQ(root->webs[1]->entries[1].urlPrefix, "");
  EXPECT_EQ(events(EVENT_POLICY_LINE_SKIPPED), 4u);
  bool named = false;
  for (const auto& e : platform::read_event_log()) {
    named |= e.id == EVENT_POLICY_LINE_SKIPPED && e.data.find("web1.ini: [url] 7") != std::string::npos;
  }
  EXPECT_TRUE(named);
}

TEST_F(PolicyLoaderTest, UnreadableInstallRootKeepsTheTreeInForce) {
  site("1=web1-0,0,/\r\n");
  PolicyRoot* first = load();
  ASSERT_NE(first, nullptr);

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, INSTALL_ROOT_KEY, 0, KEY_ALL_ACCESS, &key), ERROR_SUCCESS);
  ASSERT_EQ(RegDeleteValueA(key, INSTALL_ROOT_VALUE), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(load(), first);
  EXPECT_EQ(events(EVENT_POLICY_ROOT_UNREADABLE), 1u);
}

TEST_F(PolicyLoaderTest, MemoryRunningOutKeepsTheTreeInForce) {
  // Six sites of eight URL policies: each site's entries take a pool chunk of
  // their own between the URL policies' blocks, so the tree takes many blocks
  // of the filter's heap, and a failure midway falls between two of them.
  std::string option = "[webs]\r\n";
  for (int s = 1; s <= 6; ++s) {
    option += std::to_string(s) + "=1\r\n";
    std::string urls = "[url]\r\n";
    for (int u = 1; u <= 8; ++u) {
      std::string name = "web" + std::to_string(s) + "-" + std::to_string(u);
      urls +=
          std::to_string(u) + "=" + name + "," + (u == 1 ? "0" : "1") + ",/p" + std::to_string(u) + "/\r\n";
      file(name + ".ini", "[Methods]\r\n1=1,GET\r\n[Variables]\r\nv" + std::to_string(u) + "=1\r\n");
    }
    file("web" + std::to_string(s) + ".ini", urls);
  }
  file("option.ini", option);
  file("web0.ini", "[Keywords]\r\n1=1,1,../\r\n");
  PolicyRoot* first = load();
  ASSERT_NE(first, nullptr);
  // Failing at every block in turn until a load needs no more: every load
  // that failed kept the tree in force and said so.
  long blocks = 0;
  for (;; ++blocks) {
    ASSERT_LT(blocks, 2000);
    smalloc_fail_after(blocks);
    LoadPolicies();
    smalloc_fail_after(-1);
    if (currentPolicyRoot.load() != first) break;
  }
  EXPECT_GE(blocks, 8);  // the root and a pool chunk per site at least
  EXPECT_GE(events(EVENT_POLICY_LOAD_ABANDONED), static_cast<size_t>(blocks));
  // The load that got its whole tree found no memory left to start the
  // release thread: the replaced tree stays in memory, as logged, and is
  // this test's to free.
  EXPECT_EQ(events(EVENT_POLICY_RELEASE_FAILED), 1u);
  EXPECT_EQ(retired_policy_root_count(), 0u);
  free_policy_root(first);
}

// Requests keep taking and reading trees while the tree is replaced again and
// again; every replaced tree is freed once no request holds it (ASan finds
// any use after free, LSan any tree left behind).
TEST_F(PolicyLoaderTest, ReloadWhileRequestsRun) {
  file("web0.ini", "[Buffers]\r\nURL=1,1024\r\n[Keywords]\r\n1=1,1,../\r\n");
  site("1=web1-0,0,/\r\n2=web1-1,1,/scripts/\r\n");
  ASSERT_NE(load(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  std::vector<std::thread> requests;
  // Plain holds, and holds counted in each thread's shard that another
  // thread gives back (as a request may end on another thread).
  for (int t = 0; t < 6; ++t) {
    const bool sharded = t % 2 == 1;
    requests.emplace_back([&, sharded] {
      while (!stop.load()) {
        uint32_t shard = 0;
        PolicyRoot* root = sharded ? acquire_policy_root(&shard) : acquire_policy_root();
        if (root == nullptr) continue;
        UrlPolicy* policy = FindUrlPolicy("/SCRIPTS/A.ASP", root->webs[1]);
        if (policy != nullptr && policy->limits[LIMIT_URL] == 1024 && policy->keywords.count == 1 &&
            policy->keywords.strings[0][1] == '.') {
          reads.fetch_add(1);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        if (sharded)
          std::thread([root, shard] { release_policy_root(root, shard); }).join();
        else
          release_policy_root(root);
      }
    });
  }
  for (int i = 0; i < 25; ++i) {
    LoadPolicies();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  stop = true;
  for (auto& thread : requests) thread.join();
  EXPECT_GT(reads.load(), 0);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (registered_thread_count() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(registered_thread_count(), 0u);  // every release thread freed its tree and ended
}

TEST_F(PolicyLoaderTest, ReleaseWaitsForTheLastUser) {
  site("1=web1-0,0,/\r\n");
  // A plain hold, and holds counted in the shards of two other threads.
  for (const int shardedHolds : {0, 2}) {
    PolicyRoot* first = load();
    PolicyRoot* held = acquire_policy_root();
    ASSERT_EQ(held, first);
    uint32_t shards[2] = {};
    for (int i = 0; i < shardedHolds; ++i) {
      std::thread([&shards, i] { EXPECT_NE(acquire_policy_root(&shards[i]), nullptr); }).join();
    }
    ASSERT_NE(load(), first);
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    EXPECT_EQ(registered_thread_count(), 1u) << shardedHolds;  // grace over, still held
    release_policy_root(held);
    for (int i = 0; i < shardedHolds; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(150));
      EXPECT_EQ(registered_thread_count(), 1u) << i;  // the sharded holds still count
      EXPECT_EQ(held->webs[1]->entryCount, 1);
      release_policy_root(held, shards[i]);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (registered_thread_count() != 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(registered_thread_count(), 0u) << shardedHolds;
  }
}

// A storm of reloads keeps one release thread and a bounded list of replaced
// trees, however long their grace, while requests go on reading trees.
TEST_F(PolicyLoaderTest, AReloadStormKeepsOneReleaseThreadAndABoundedList) {
  deferredFreeDelayMs = 30000;
  site("1=web1-0,0,/\r\n");
  ASSERT_NE(load(), nullptr);
  std::atomic<bool> stop{false};
  std::atomic<long> misses{0};
  std::thread request([&] {
    while (!stop.load()) {
      PolicyRoot* root = acquire_policy_root();
      if (root == nullptr || root->webs[1] == nullptr || root->webs[1]->entryCount != 1) misses.fetch_add(1);
      release_policy_root(root);
    }
  });
  size_t mostThreads = 0;
  size_t mostRetired = 0;
  for (int i = 0; i < 200; ++i) {
    LoadPolicies();
    mostThreads = std::max(mostThreads, registered_thread_count());
    mostRetired = std::max(mostRetired, retired_policy_root_count());
  }
  stop = true;
  request.join();
  EXPECT_EQ(misses.load(), 0);
  EXPECT_EQ(mostThreads, 1u);
  EXPECT_EQ(mostRetired, MAX_RETIRED_TREES);
  // At unload the trees nobody holds go at once (LSan finds any left).
  terminate_thread_ll();
  EXPECT_EQ(retired_policy_root_count(), 0u);
}

// The listener's reload publishes a new tree only when the policy files
// changed since its last load, however small the change.
TEST_F(PolicyLoaderTest, ARefreshWithUnchangedFilesPublishesNothingNew) {
  site("1=web1-0,0,/\r\n");
  file("web1-0.ini", "[Buffers]\r\nURL=1,100\r\n");
  // Something in the folder that is not a file must not hold the check up.
  ASSERT_EQ(::mkfifo((sysroot.path() / "vg" / "Policies" / "pipe").c_str(), 0644), 0);
  reload_changed_policies();
  PolicyRoot* first = currentPolicyRoot.load();
  ASSERT_NE(first, nullptr);
  reload_changed_policies();
  EXPECT_EQ(currentPolicyRoot.load(), first);
  file("web1-0.ini", "[Buffers]\r\nURL=1,200\r\n");  // same size, same second
  reload_changed_policies();
  PolicyRoot* second = currentPolicyRoot.load();
  ASSERT_NE(second, first);
  EXPECT_EQ(entry(0).limits[LIMIT_URL], 200u);
  reload_changed_policies();
  EXPECT_EQ(currentPolicyRoot.load(), second);
  file("web7.ini", "");  // a new file counts too
  reload_changed_policies();
  EXPECT_NE(currentPolicyRoot.load(), second);
}

// The demo policy file set loads as written: every limit, the methods, the
// keywords, and the site's two URL policies.
TEST_F(PolicyLoaderTest, DemoPolicySetLoads) {
  std::filesystem::path demo = testpolicy::demo_folder() / "policies";
  ASSERT_TRUE(std::filesystem::exists(demo / "web0.ini"));
  std::filesystem::create_directories(sysroot.path() / "vg");
  std::filesystem::copy(demo, sysroot.path() / "vg" / "Policies");
  PolicyRoot* root = load();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(events(EVENT_POLICY_LINE_SKIPPED), 0u);
  WebPolicy* web = root->webs[1];
  ASSERT_NE(web, nullptr);
  ASSERT_EQ(web->entryCount, 2);
  EXPECT_EQ(web->rfcCheck, 1);
  EXPECT_EQ(texts(web->folders), (std::vector<std::string>{"@SITEROOT@"}));
  const UrlPolicy& site = web->entries[0];
  for (int i = 0; i < LIMIT_COUNT; ++i) EXPECT_NE(site.limits[i], 0u) << LIMIT_NAMES[i];
  EXPECT_EQ(site.limits[LIMIT_POSTQUERY], 2097152u);
  EXPECT_EQ(texts(site.methods), (std::vector<std::string>{"GET", "HEAD", "POST"}));
  EXPECT_GE(site.keywords.count, 20u);
  EXPECT_EQ(site.checkFileExists, 1);
  EXPECT_EQ(site.highBitFlags[HIGHBIT_URL][200], 1);
  EXPECT_EQ(site.highBitEnabled[HIGHBIT_POST], 0);
  const UrlPolicy& scripts = web->entries[1];
  EXPECT_STREQ(scripts.urlPrefix, "/SCRIPTS/");
  EXPECT_EQ(texts(scripts.methods), (std::vector<std::string>{"GET", "POST"}));
  EXPECT_EQ(scripts.keywords.count, site.keywords.count + 1);
  EXPECT_EQ(scripts.limits[LIMIT_QUERY], 512u);
}

}  // namespace
