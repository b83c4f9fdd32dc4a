// Reading one statistics value: point id and count, the odd values a writer may leave.
#include "scanner/stat_value.h"

#include <gtest/gtest.h>

namespace {

TEST(StatValue, ParseTable) {
  struct Case {
    const char* value;
    scanner::StatCount result;
    int64_t count;
    const char* id;
  } cases[] = {
      {"17:x:5", scanner::StatCount::Ok, 5, "17"},
      {"a:b", scanner::StatCount::NoCount, 0, "a"},
      {"", scanner::StatCount::NoCount, 0, "0"},
      {"plain", scanner::StatCount::NoCount, 0, "0"},
      {"1:x:40000", scanner::StatCount::Ok, 40000, "1"},  // beyond 16 bits, still charted
      {"1:x:2.5", scanner::StatCount::Ok, 2, "1"},        // halves to the even neighbour
      {"1:x:3.5", scanner::StatCount::Ok, 4, "1"},
      {"1:x: 12 ", scanner::StatCount::Ok, 12, "1"},
      {"1:x:-3", scanner::StatCount::Ok, -3, "1"},
      {"x:y:abc", scanner::StatCount::BadCount, 0, "x"},  // 0 in its slot
      {"x:y:", scanner::StatCount::BadCount, 0, "x"},
      {"x:y:1e30", scanner::StatCount::BadCount, 0, "x"},
      {"x:y:nan", scanner::StatCount::BadCount, 0, "x"},
      {"9:y:8:extra", scanner::StatCount::Ok, 8, "9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    int64_t count = -1;
    EXPECT_EQ(scanner::ParseStatCount(c.value, count), c.result);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(scanner::GetStatPointId(c.value), c.id);
  }
}

}  // namespace
