// Cycles among [url] parent keys: which entries lead back to themselves.
#include "filter/url_parents.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

TEST(UrlParents, EntriesWhoseParentsLeadBackToThemAreFound) {
  const struct {
    const char* label;
    std::vector<int64_t> parents;  // index 0 unused
    std::vector<bool> inCycle;
  } cases[] = {
      {"none", {0}, {false}},
      {"tree", {0, 0, 1, 1, 2}, {false, false, false, false, false}},
      {"names itself", {0, 1, 1}, {false, true, false}},
      {"two", {0, 0, 3, 2, 3}, {false, false, true, true, false}},
      {"three, reached from outside", {0, 2, 3, 4, 2, 1}, {false, false, true, true, true, false}},
      {"parent listed later is no cycle", {0, 0, 3, 1}, {false, false, false, false}},
      {"keys outside 1..n end a chain", {0, 5, -1, 2}, {false, false, false, false}},
      {"two separate cycles", {0, 1, 3, 2, 0, 5}, {false, true, true, true, false, true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entries_in_parent_cycles(c.parents), c.inCycle) << c.label;
  }
}

// A long chain and a long cycle are walked once: each entry is looked at a
// bounded number of times, whatever the order.
TEST(UrlParents, LongChainsAndCycles) {
  const size_t count = 200000;
  std::vector<int64_t> chain(count + 1, 0);
  for (size_t k = 2; k <= count; ++k) chain[k] = static_cast<int64_t>(k - 1);
  std::vector<bool> none(count + 1, false);
  EXPECT_EQ(entries_in_parent_cycles(chain), none);
  chain[1] = static_cast<int64_t>(count);  // closes it into one cycle
  std::vector<bool> all(count + 1, true);
  all[0] = false;
  EXPECT_EQ(entries_in_parent_cycles(chain), all);
}

}  // namespace
