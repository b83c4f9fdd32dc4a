// String tables: what a table may hold, and every fault refused with its line.
#include "platform/resources/string_table.h"

#include <gtest/gtest.h>

namespace resources {
namespace {

// Runs parse_string_table on tables held in memory: one that mixes the accepted forms, then a
// series with one fault each. A refused table must name its line and leave no texts behind, even
// when valid lines came before the fault.
TEST(StringTable, ReadsNumbersTextsEscapesAndComments) {
  std::map<int32_t, std::string> texts;
  TableLoad load = parse_string_table(
      "\xEF\xBB\xBF# heading\r\n\r\n102=MS Sans Serif\r\n 200 =Title = with equals\n"
      "300=two\\nlines\\tand \\\\ back\n  # indented comment\n400=\n500=caf\xc3\xa9 \n",
      "t.strings", texts);
  ASSERT_TRUE(load.ok) << load.error;
  // Checked before the lookups, since operator[] would add an entry for a missing number. The
  // empty text of 400 counts as an entry.
  EXPECT_EQ(texts.size(), 5u);
  EXPECT_EQ(texts[102], "MS Sans Serif");
  EXPECT_EQ(texts[200], "Title = with equals");
  EXPECT_EQ(texts[300], "two\nlines\tand \\ back");
  EXPECT_EQ(texts[400], "");
  // The blank before the newline is part of the text.
  EXPECT_EQ(texts[500], "caf\xc3\xa9 ");
}

TEST(StringTable, RefusesABadTableNamingFileAndLine) {
  const std::pair<const char*, const char*> cases[] = {
      {"1=a\nx2=b\n", "t.strings:2: bad number \"x2\""},
      {"1=a\n\n=b\n", "t.strings:3: bad number \"\""},
      {"-5=a\n", "t.strings:1: bad number \"-5\""},
      {"99999999999=a\n", "t.strings:1: bad number"},
      {"1=a\n2=b\n1=c\n", "t.strings:3: number 1 repeated (first on line 1)"},
      {"1=a\nno equals\n", "t.strings:2: no '='"},
      {"1=caf\xe9\n", "t.strings:1: invalid UTF-8"},
      {"1=ok\n2=\xed\xa0\x80\n", "t.strings:2: invalid UTF-8"},  // a surrogate
      {"1=bad \\q escape\n", "t.strings:1: unknown escape \\q"},
      {"1=ends \\", "t.strings:1: backslash at the end"},
  };
  for (const auto& [text, expected] : cases) {
    std::map<int32_t, std::string> texts;
    TableLoad load = parse_string_table(text, "t.strings", texts);
    EXPECT_FALSE(load.ok) << text;
    // Compares only the start of the message, so a case may leave off its end.
    EXPECT_TRUE(load.error.starts_with(expected)) << load.error;
    EXPECT_TRUE(texts.empty());
  }
}

}  // namespace
}  // namespace resources
