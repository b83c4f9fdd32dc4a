// The counters file: which lines restore a row, which sites a save writes and
// resets, and counts that survive a save that could not be written.
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "filter/counters.h"
#include "filter/guarded_heap.h"
#include "filter/lifecycle.h"
#include "filter/policy_loader.h"
#include "platform/event_log.h"
#include "platform/registry.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using testsupport::read_text;
using testsupport::write_text;

// Counters are loaded from and saved to a file under a temporary install root, and the tests
// compare its text with the rows in memory. SetUp zeroes the rows and writes the install root to
// the registry; a test then fills rows, publishes a policy tree naming the sites to save, and
// calls LoadCounters or SaveCounters. The rows and the current tree are shared by the whole
// process, so TearDown withdraws the tree and clears the rows. The last test runs saves against
// threads that are still counting.
void clear_counters() {
  for (auto& row : siteCounters) {
    for (auto& counter : row) counter.store(0);
  }
}

// Counter c gets first + c * step: set_row(3, 10) gives 10 to 17, and a step of 0 makes all eight
// equal.
void set_row(uint32_t site, int32_t first, int32_t step = 1) {
  for (int c = 0; c < COUNTER_COUNT; ++c) siteCounters[site][c].store(first + c * step);
}

std::string row_text(uint32_t site) {
  std::string text;
  for (int c = 0; c < COUNTER_COUNT; ++c) text += std::to_string(siteCounters[site][c].load()) + ",";
  return text;
}

class CountersFileTest : public testsupport::SysrootTest {
 protected:
  void SetUp() override {
    clear_counters();
    ASSERT_TRUE(platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, install().string()));
  }
  void TearDown() override {
    // Publishing hands back the tree that was current, and the caller must free it; publishing
    // null leaves none current.
    free_policy_root(publish_policy_root(nullptr));
    clear_counters();
  }
  std::filesystem::path install() const { return sysroot.path() / "vg"; }
  std::filesystem::path counters_file() const { return install() / "Veyrguard.ctr"; }

  // A tree by hand with a web policy for each of `sites`, made current.
  static void publish_sites(std::initializer_list<uint32_t> sites) {
    auto* root = static_cast<PolicyRoot*>(smalloc(sizeof(PolicyRoot)));
    ASSERT_NE(root, nullptr);
    for (uint32_t site : sites) {
      // Taken from the tree's own pool, so the web policies go when the tree is freed.
      root->webs[site] = static_cast<WebPolicy*>(pool_alloc(sizeof(WebPolicy), &root->pool));
      ASSERT_NE(root->webs[site], nullptr);
    }
    free_policy_root(publish_policy_root(root));
  }
};

TEST_F(CountersFileTest, OnlyWholeNineFieldLinesOfKnownSitesRestoreARow) {
  struct Case {
    const char* text;
    uint32_t site;
    const char* row;  // the row after loading; rows start at 100..107
  };
  // Rows are filled with known values first, so a line that is refused shows up as a row left as
  // it was.
  const char* untouched = "100,101,102,103,104,105,106,107,";
  // A whole line is the site and eight counters, each followed by a comma, then a line feed. One
  // bad field drops the line: 99999999999 does not fit a 32-bit counter, so the seven good values
  // before it are not stored either.
  const Case cases[] = {
      {"5,1,2,3,4,5,6,7,8,\n", 5, "1,2,3,4,5,6,7,8,"},
      {"5,1,2,3,4,5,6,7,8,", 5, untouched},  // no final line feed
      {"5,1,2,3,4,5,6,7,\n", 5, untouched},  // eight fields
      {"5,1,2,3,4,5,6,7,8,9,\n", 5, untouched},
      {"5,1,2,3,4,5,6,7,8,rest\n", 5, "1,2,3,4,5,6,7,8,"},  // after the last comma: ignored
      {"5,1,2,x,4,5,6,7,8,\n", 5, untouched},
      {"5,1,2,3,4,5,6,7,99999999999,\n", 5, untouched},
      {"3,9,9,9,9,9,9,9,9,\n5,-1,0,0,0,0,0,0,2,\n", 5, "-1,0,0,0,0,0,0,2,"},
      {"8195,1,2,3,4,5,6,7,8,\n", 8195, "1,2,3,4,5,6,7,8,"},
      {"8196,1,2,3,4,5,6,7,8,\n", 8195, untouched},  // no such row: skipped
      {"-1,1,2,3,4,5,6,7,8,\n", 0, untouched},
  };
  for (const Case& c : cases) {
    // Rows 0 and 8195 are the nearest real rows to the sites -1 and 8196, so a write that strayed
    // by one would show there.
    set_row(0, 100);
    set_row(5, 100);
    set_row(8195, 100);
    write_text(counters_file(), c.text);
    LoadCounters();
    EXPECT_EQ(row_text(c.site), c.row) << c.text;
  }
}

TEST_F(CountersFileTest, MissingFileOrInstallRootLeavesCountersAlone) {
  set_row(5, 100);
  LoadCounters();
  EXPECT_EQ(row_text(5), "100,101,102,103,104,105,106,107,");
  publish_sites({5});
  // With an empty install root there is nowhere to write, and the save must not reset the row
  // either.
  ASSERT_TRUE(platform::write_registry_string(INSTALL_ROOT_KEY, INSTALL_ROOT_VALUE, ""));
  SaveCounters();
  EXPECT_EQ(row_text(5), "100,101,102,103,104,105,106,107,");
}

// Site 2 has counts but no policy, so it is neither written nor reset.
TEST_F(CountersFileTest, SaveWritesAndResetsOnlySitesWithAPolicy) {
  publish_sites({1, 3});
  set_row(1, 1);
  set_row(2, 5, 0);
  set_row(3, 10);
  SaveCounters();
  EXPECT_EQ(read_text(counters_file()), "1,1,2,3,4,5,6,7,8,\n3,10,11,12,13,14,15,16,17,\n");
  EXPECT_EQ(row_text(1), "0,0,0,0,0,0,0,0,");
  EXPECT_EQ(row_text(2), "5,5,5,5,5,5,5,5,");
  EXPECT_EQ(row_text(3), "0,0,0,0,0,0,0,0,");
  count_violation(3, COUNTER_KEYWORDS);
  SaveCounters();
  // The second save replaces the file with the counts since the first one, and rows of zeros are
  // still written.
  EXPECT_EQ(read_text(counters_file()), "1,0,0,0,0,0,0,0,0,\n3,0,0,0,1,0,0,0,0,\n");
}

TEST_F(CountersFileTest, SavedFileIsReadBackAtTheNextStart) {
  publish_sites({7});
  set_row(7, 40);
  SaveCounters();
  clear_counters();
  LoadCounters();
  EXPECT_EQ(row_text(7), "40,41,42,43,44,45,46,47,");
}

// With no tree current, no site would be written; the save must leave the old file alone and not
// replace it with an empty one.
TEST_F(CountersFileTest, SaveBeforeAnyTreeKeepsTheFile) {
  write_text(counters_file(), "5,1,2,3,4,5,6,7,8,\n");
  SaveCounters();
  EXPECT_EQ(read_text(counters_file()), "5,1,2,3,4,5,6,7,8,\n");
}

TEST_F(CountersFileTest, CountsSurviveASaveThatCannotWrite) {
  // The install root is a plain file, so nothing can be created under it.
  write_text(install(), "not a folder");
  publish_sites({2});
  set_row(2, 1);
  // Two failed saves in a row must keep the counts and add only one event log entry between them.
  SaveCounters();
  SaveCounters();
  EXPECT_EQ(row_text(2), "1,2,3,4,5,6,7,8,");
  size_t reports = 0;
  for (const auto& entry : platform::read_event_log()) reports += entry.id == EVENT_COUNTERS_NOT_SAVED;
  EXPECT_EQ(reports, 1u);
}

// Every increment must land in exactly one save. If a save read a counter and zeroed it in two
// separate steps, increments made in between would vanish and the totals would differ.
TEST_F(CountersFileTest, NoIncrementIsLostWhileSaving) {
  publish_sites({1});
  constexpr int THREADS = 4;
  constexpr int SAVES = 10;
  std::atomic<int> savesDone{0};
  std::atomic<long long> counted{0};
  std::vector<std::thread> requests;
  // Requests count for as long as the saves go on, so the two overlap.
  for (int t = 0; t < THREADS; ++t) {
    requests.emplace_back([&] {
      long long mine = 0;
      while (savesDone.load() < SAVES) {
        count_violation(1, COUNTER_BLOCKED);
        ++mine;
      }
      counted += mine;
    });
  }
  long long saved = 0;
  auto take_saved = [&] {
    SaveCounters();
    // Drops the leading "1," and lets stoll stop at the next comma: "1,57,0," adds 57. A save
    // resets the row, so the amounts can be summed.
    saved += std::stoll(read_text(counters_file()).substr(2));  // "1,<c0>,..."
  };
  for (int i = 0; i < SAVES; ++i) {
    take_saved();
    ++savesDone;
  }
  // Threads may still count after the tenth save, so one more save after the join collects the
  // remainder before the totals are compared.
  for (auto& thread : requests) thread.join();
  take_saved();
  EXPECT_EQ(saved, counted.load());
}

}  // namespace
