// The event log reader: entries come back as written, and a damaged line is
// skipped instead of ending the reading (or the reader).
#include "platform/event_log.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/sysroot.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

class EventLogTest : public testsupport::SysrootTest {};

TEST_F(EventLogTest, DamagedLinesAreSkippedAndTheRestIsRead) {
  ASSERT_TRUE(platform::write_event_log("Veyrguard", EVENTLOG_ERROR_TYPE, 0xC0000001, "first"));
  {
    std::ofstream log(platform::system_root() / "eventlog" / "Application.log", std::ios::app);
    log << "zz\t1\t0\t1\t\n";            // source not hex
    log << "41\tx\t0\t1\t\n";            // type not a number
    log << "41\t99999999999\t0\t1\t\n";  // type out of range
    log << "41\t1\t0\t1\t4\n";           // data cut in a pair
    log << "41\t1\t0\n";                 // too few fields
    log << "41\t1\t0\t1\t\t6g\n";        // a string not hex
  }
  ASSERT_TRUE(platform::write_event_log("Other", EVENTLOG_WARNING_TYPE, 7, "second"));
  auto entries = platform::read_event_log();
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].source, "Veyrguard");
  EXPECT_EQ(entries[0].id, 0xC0000001u);
  EXPECT_EQ(entries[0].data, "first");
  EXPECT_EQ(entries[1].source, "Other");
  EXPECT_EQ(entries[1].type, EVENTLOG_WARNING_TYPE);
  EXPECT_EQ(entries[1].data, "second");
}

}  // namespace
