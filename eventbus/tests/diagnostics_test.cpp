// The report routines: headers, the cuts at 511 and 1023 characters, and the
// generic event-log entry holding the filled-in message alone.
#include "eventbus/diagnostics.h"

#include <gtest/gtest.h>

#include <regex>

#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Calls the report routines with standard error captured, then reads the event log back from the
// temporary system root. One report reaches both places in different shapes: the captured line
// carries a header, the log entry the message alone. The capture has to start before the call, and
// the checks on the log's size count on each test beginning with an empty log.
class DiagnosticsTest : public testsupport::SysrootTest {
 protected:
  std::vector<platform::EventLogEntry> entries() { return platform::read_event_log(); }
};

TEST_F(DiagnosticsTest, ErrorHeaderHasNoBlankAfterTheThreadId) {
  testing::internal::CaptureStderr();
  eventbus::ReportError(EVENTLOG_ERROR_TYPE, eventbus::LoadMessageString(5024).c_str(), "K\\Client Details");
  std::string line = testing::internal::GetCapturedStderr();
  // regex_match must cover the whole line, so a blank between the colon and "Out" would fail it.
  // The four backslashes in the source stand for one in the text.
  EXPECT_TRUE(std::regex_match(
      line, std::regex("Norvane Event Bus: 0x[0-9A-F]+:Out of memory\\. Handler could not be "
                       "created for 'K\\\\Client Details'\\.\n")))
      << line;
  auto log = entries();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].id, 120u);
  EXPECT_EQ(log[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(log[0].strings,
            std::vector<std::string>{"Out of memory. Handler could not be created for 'K\\Client Details'."});
}

TEST_F(DiagnosticsTest, AnomalyHeaderNamesTheLocationAndEndsWithColonBlank) {
  testing::internal::CaptureStderr();
  eventbus::ReportAnomaly(EVENTLOG_ERROR_TYPE, "URIMonitorThread", eventbus::LoadMessageString(5063).c_str(),
                          eventbus::SERVICE_NAME, 0x2au);
  std::string line = testing::internal::GetCapturedStderr();
  std::string message =
      "The Norvane Event Bus Central Policy Monitor was unable to allocate the resources to support policy "
      "monitoring with error 0x2a.";
  EXPECT_TRUE(std::regex_match(
      line, std::regex("Norvane Event Bus: 0x[0-9A-F]+: Anomaly: URIMonitorThread: (.*): \n")))
      << line;
  // The pattern above accepts any text in the message's place; this pins the wording, with 0x2au
  // written as 0x2a.
  EXPECT_NE(line.find(message), std::string::npos);
  EXPECT_EQ(entries().at(0).strings.at(0), message);
}

TEST_F(DiagnosticsTest, LongTextsAreCutAtTheBufferLimits) {
  std::string longMessage(700, 'm');
  std::string argument(2000, 'a');
  testing::internal::CaptureStderr();
  eventbus::ReportError(EVENTLOG_WARNING_TYPE, (longMessage + "%s").c_str(), argument.c_str());
  std::string line = testing::internal::GetCapturedStderr();
  // The header step keeps 511 characters: the directive is cut off with the rest.
  EXPECT_EQ(line.size(), 511u + 1);
  testing::internal::CaptureStderr();
  // This format is short enough to survive the first cut, so the 2000 letters are filled in and
  // the second limit applies. The header takes part of the 1023 characters on standard error,
  // while the log entry gets 1023 letters of the argument itself.
  eventbus::ReportError(EVENTLOG_WARNING_TYPE, "%s", argument.c_str());
  line = testing::internal::GetCapturedStderr();
  EXPECT_EQ(line.size(), 1023u + 1);
  EXPECT_EQ(entries().back().strings.at(0), argument.substr(0, 1023));
}

TEST_F(DiagnosticsTest, FrameEntriesCarryTheServiceNameOnlyWhereTheTableUsesIt) {
  EXPECT_EQ(eventbus::message_table_text(100), "The %1 service has been installed successfully.\r\n");
  // A number without a text gives an empty string, in this table and in LoadMessageString alike.
  EXPECT_EQ(eventbus::message_table_text(107), "");
  EXPECT_EQ(eventbus::LoadMessageString(5037), "");
  eventbus::WriteEventLog(EVENTLOG_INFORMATION_TYPE, 100, eventbus::SERVICE_NAME);
  eventbus::WriteEventLog(EVENTLOG_INFORMATION_TYPE, 105);
  auto log = entries();
  ASSERT_EQ(log.size(), 2u);
  // The log keeps only the string that fills %1, not the finished sentence; entry 105 was given
  // none and so holds none.
  EXPECT_EQ(log[0].strings, std::vector<std::string>{"Norvane Event Bus"});
  EXPECT_TRUE(log[1].strings.empty());
}

}  // namespace
