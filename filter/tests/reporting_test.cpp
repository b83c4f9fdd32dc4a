// Violation reports: the record byte for byte, the reference id, the
// suppression rules and the armed and disarmed events on the bus.
#include "filter/reporting.h"

#include <gtest/gtest.h>

#include <ctime>
#include <ostream>
#include <string>
#include <unordered_set>

#include "filter/event_record.h"
#include "filter/tests/request_test_support.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Reads the record as raw bytes from a given offset, so a moved or resized field fails the test
// even when code that uses the field's name still works. The offset must be the start of a
// NUL-terminated text, because the string is built up to the first zero byte.
std::string text_at(const FilterEventRecord& record, size_t offset) {
  return reinterpret_cast<const char*>(&record) + offset;
}

// Fills the event by position, so a reordered member would shift these values. 300 is the actual
// size and 200 the allowed one, 7 becomes the WebID, and 11 and 12 end up in the record's a and b.
// The texts are literals, so the returned event stays valid after the call.
ViolationEvent sample_event(int type, int location) {
  return ViolationEvent{type,     location,         300,        200, "SOURCE", "/VPATH", "/PHYS/PATH",
                        "DETAIL", "20240101123456", "10.0.0.9", 7,   11,       12};
}

// One row of the table below. The length of pairs is also the expected pairCount, so adding a name
// here changes both checks.
struct TypeCase {
  int type;
  int location;
  const char* name;
  const char* title;
  const char* category;
  std::vector<std::string> pairs;
  const char* description;
};
// Test names in listings show the case, not its bytes.
void PrintTo(const TypeCase& c, std::ostream* out) { *out << c.name; }

class EventRecordTypes : public ::testing::TestWithParam<TypeCase> {};

TEST_P(EventRecordTypes, NamesTextsAndPairsInOrder) {
  const TypeCase& c = GetParam();
  FilterEventRecord record{};
  ASSERT_TRUE(fill_violation_record(&record, sample_event(c.type, c.location)));
  EXPECT_STREQ(record.name, c.name);
  EXPECT_STREQ(record.title, c.title);
  EXPECT_STREQ(record.category, c.category);
  EXPECT_STREQ(record.description, c.description);
  EXPECT_STREQ(record.source, "Web ID 7");
  ASSERT_EQ(record.pairCount, static_cast<int32_t>(c.pairs.size()));
  for (size_t i = 0; i < c.pairs.size(); ++i) EXPECT_EQ(record.pairs[i].name, c.pairs[i]) << i;
  // Slots past the used ones must have empty names, up to the full capacity, so that a reader
  // walking the array finds no leftover pair.
  for (size_t i = c.pairs.size(); i < EVENT_PAIR_COUNT; ++i) EXPECT_EQ(record.pairs[i].name[0], '\0');
}

// The expected name is the prefix, the type and then the location in plain decimal, so type 2 at
// location 20 gives VGRD-FLT-220. The generator at the end drops the nine characters of
// "VGRD-FLT-" and uses the rest, here "220", as the test's suffix, because GoogleTest does not
// accept hyphens there. Two rows with the same type and location would clash.
INSTANTIATE_TEST_SUITE_P(
    AllTypes, EventRecordTypes,
    ::testing::Values(TypeCase{0,
                               0,
                               "VGRD-FLT-00",
                               "File Not Found",
                               "Path Protection",
                               {"Physical Path", "Virtual Path", "RefID", "Remote IP", "WebID"},
                               "Failed in URL Specifier with policy violation File Not Found"},
                      TypeCase{1,
                               7,
                               "VGRD-FLT-17",
                               "High-Bit Data",
                               "High-Bit Protection",
                               {"Source Data", "RefID", "Hex", "Remote IP", "Virtual Path", "WebID"},
                               "Failed in Header Data with policy violation High-Bit Data"},
                      TypeCase{2,
                               1,
                               "VGRD-FLT-21",
                               "Invalid Buffer Size",
                               "Overflow Protection",
                               {"Allowed Size", "Actual Size", "RefID", "Remote IP", "Source Data",
                                "Virtual Path", "WebID"},
                               "Failed in URL Specifier with policy violation Invalid Buffer Size"},
                      TypeCase{2,
                               2,
                               "VGRD-FLT-22",
                               "Invalid Buffer Size",
                               "Overflow Protection",
                               {"Allowed Size", "Actual Size", "RefID", "Remote IP", "Source Data",
                                "Virtual Path", "WebID"},
                               "Failed in Query Data with policy violation Invalid Buffer Size"},
                      TypeCase{3,
                               9,
                               "VGRD-FLT-39",
                               "Invalid Method",
                               "HTTP Protection",
                               {"Method", "RefID", "Remote IP", "Virtual Path", "WebID"},
                               "Failed in Specific Headers with policy violation Invalid Method"},
                      TypeCase{4,
                               3,
                               "VGRD-FLT-43",
                               "Invalid Keyword",
                               "Keyword Protection",
                               {"Keyword", "Source Data", "RefID", "Remote IP", "Virtual Path", "WebID"},
                               "Failed in Request Headers with policy violation Invalid Keyword"},
                      TypeCase{5,
                               0,
                               "VGRD-FLT-50",
                               "Prohibited Folder",
                               "Path Protection",
                               {"Physical Path", "Virtual Path", "RefID", "Remote IP", "WebID"},
                               "Failed in URL Specifier with policy violation Prohibited Folder"},
                      TypeCase{6,
                               4,
                               "VGRD-FLT-64",
                               "RFC Violation",
                               "HTTP RFC Violation",
                               {"Keyword", "RefID", "Remote IP", "Source Data", "Virtual Path", "WebID"},
                               "Failed in Post Query with policy violation RFC Violation"},
                      // Codes outside the 10-entry location table get names of their own.
                      TypeCase{2,
                               20,
                               "VGRD-FLT-220",
                               "Invalid Buffer Size",
                               "Overflow Protection",
                               {"Allowed Size", "Actual Size", "RefID", "Remote IP", "Source Data",
                                "Virtual Path", "WebID"},
                               "Failed in Accept Header with policy violation Invalid Buffer Size"},
                      TypeCase{2,
                               37,
                               "VGRD-FLT-237",
                               "Invalid Buffer Size",
                               "Overflow Protection",
                               {"Allowed Size", "Actual Size", "RefID", "Remote IP", "Source Data",
                                "Virtual Path", "WebID"},
                               "Failed in QUERY_STRING Variable with policy violation Invalid Buffer Size"}),
    [](const ::testing::TestParamInfo<TypeCase>& param) { return std::string(param.param.name).substr(9); });

TEST(EventRecord, LocationNamesNeverLeaveTheirTables) {
  // Most codes sit at the edges of the known ranges: 9 and 10, 19 and 20, 31 to 33, 37 and 38.
  // Code 32 falls in a gap between header and variable names. The negative and the very large code
  // must give the fallback text too, not an index outside a table.
  const std::pair<int, const char*> cases[] = {
      {0, "URL Specifier"},         {5, "Query Variable Name"},      {9, "Specific Headers"},
      {10, "Unknown Location"},     {19, "Unknown Location"},        {20, "Accept Header"},
      {24, "User-Agent Header"},    {31, "TransferCoding Header"},   {32, "Unknown Location"},
      {33, "REMOTE_HOST Variable"}, {35, "REQUEST_METHOD Variable"}, {37, "QUERY_STRING Variable"},
      {38, "Unknown Location"},     {-1, "Unknown Location"},        {1 << 30, "Unknown Location"}};
  for (const auto& [code, name] : cases) EXPECT_STREQ(location_name(code), name) << code;
}

TEST(EventRecord, BytesAtTheirOffsetsAndValuesOfPairs) {
  FilterEventRecord record{};
  ASSERT_TRUE(fill_violation_record(&record, sample_event(2, 1)));
  // Fixed offsets pin the layout that a reader of the bytes depends on. Pairs start at 1302 and
  // take 286 bytes each, with the value 32 bytes after the name, so the second pair's value is at
  // 1302 + 286 + 32 = 1620. Sixteen such pairs end at 5878, and two reserved bytes bring the count
  // to 5880.
  EXPECT_EQ(text_at(record, 0), "VGRD-FLT-21");
  EXPECT_EQ(text_at(record, 902), "Veyrguard");
  EXPECT_EQ(text_at(record, 966), "2.0.4");
  EXPECT_EQ(text_at(record, 1110), "20240101123456");
  EXPECT_EQ(text_at(record, 1302), "Allowed Size");
  EXPECT_EQ(text_at(record, 1302 + 32), "200");
  EXPECT_EQ(text_at(record, 1302 + 286 + 32), "300");
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  int32_t a, b, count;
  // Copying four bytes from the raw offset checks where each number lies without going through the
  // field's own name.
  std::memcpy(&a, bytes + 512, 4);
  std::memcpy(&b, bytes + 644, 4);
  std::memcpy(&count, bytes + 5880, 4);
  EXPECT_EQ(a, 11);
  EXPECT_EQ(b, 12);
  EXPECT_EQ(count, 7);
  // Reserved bytes stay zero.
  const std::pair<size_t, size_t> reserved[] = {{510, 2}, {934, 32}, {982, 128}, {1174, 128}, {5878, 2}};
  // The record was zeroed before it was filled, so this catches a stray write into the gaps, not a
  // missing clear. The failure message gives the absolute offset of the byte.
  for (const auto& [offset, size] : reserved) {
    for (size_t i = 0; i < size; ++i) EXPECT_EQ(bytes[offset + i], 0) << offset + i;
  }
  // Same order as the names expected for type 2: allowed size, actual size, RefID, remote IP,
  // source data, virtual path, WebID. The allowed size comes first although the event holds the
  // actual size first.
  const char* values[] = {"200", "300", "20240101123456", "10.0.0.9", "SOURCE", "/VPATH", "7"};
  for (int i = 0; i < 7; ++i) EXPECT_STREQ(record.pairs[i].value, values[i]) << i;
  // Type 7 is one past the highest type in the table above, and an unknown type is refused through
  // the return value.
  EXPECT_FALSE(fill_violation_record(&record, sample_event(7, 0)));
}

TEST(EventRecord, TextsAreCutAtFieldSizeMinusOne) {
  // Longer than any field tested here, so each copy has to be cut. The event keeps pointers into
  // this string, which must therefore outlive the fill.
  const std::string longText(5000, 'X');
  ViolationEvent event = sample_event(4, 3);
  event.source = longText.c_str();
  event.detail = longText.c_str();
  event.referenceId = longText.c_str();
  FilterEventRecord record{};
  ASSERT_TRUE(fill_violation_record(&record, event));
  EXPECT_EQ(strlen(record.pairs[0].value), 253u);  // Keyword
  EXPECT_EQ(strlen(record.pairs[1].value), 253u);  // Source Data
  // The reference id has a 64-byte field, from 1110 up to the reserved bytes at 1174, which leaves
  // 63 characters and the terminator.
  EXPECT_EQ(strlen(record.referenceId), 63u);

  const struct {
    size_t size;
    size_t kept;
  } fields[] = {{128, 127}, {254, 253}, {32, 31}, {16, 15}, {1, 0}};
  for (const auto& field : fields) {
    // One extra byte behind the field serves as a guard. As the buffer is filled with '#', a
    // missing terminator makes strnlen return the full field size instead of the expected size
    // minus one. A field of size 1 holds just the terminator.
    std::vector<char> buffer(field.size + 1, '#');
    copy_field(buffer.data(), field.size, longText.c_str());
    EXPECT_EQ(strnlen(buffer.data(), field.size), field.kept);
    EXPECT_EQ(buffer[field.size], '#');  // nothing written past the field
  }
  // Starts with text in it, so the check fails if a null source leaves the field untouched instead
  // of emptying it.
  char empty[8] = "ABCDEFG";
  copy_field(empty, sizeof empty, nullptr);
  EXPECT_STREQ(empty, "");
}

TEST(EventRecord, ArmedAndDisarmedRecords) {
  FilterEventRecord armed{}, disarmed{};
  fill_system_record(&armed, true);
  fill_system_record(&disarmed, false);
  EXPECT_STREQ(armed.name, "VGRD-FLT-900");
  EXPECT_STREQ(armed.title, "Veyrguard Armed");
  EXPECT_STREQ(armed.description, "Veyrguard has been armed.");
  EXPECT_STREQ(disarmed.name, "VGRD-FLT-901");
  EXPECT_STREQ(disarmed.title, "Veyrguard Disarmed");
  EXPECT_STREQ(disarmed.description, "Veyrguard has been disarmed.");
  // What both records share. Unlike a violation, a system event has no reference id, no event
  // numbers and no pairs.
  for (const FilterEventRecord* record : {&armed, &disarmed}) {
    EXPECT_STREQ(record->category, "Security Policy Event");
    EXPECT_STREQ(record->source, "Veyrguard System");
    EXPECT_STREQ(record->product, "Veyrguard");
    EXPECT_STREQ(record->version, "2.0.4");
    EXPECT_STREQ(record->referenceId, "");
    EXPECT_EQ(record->a, 0);
    EXPECT_EQ(record->b, 0);
    EXPECT_EQ(record->pairCount, 0);
  }
}

// ---- ReportViolation through a fake request and the test bus --------------

class ReportViolationTest : public testsupport::SysrootTest {
 protected:
  // Builds site 5 and publishes the tree before any report. The eventTypes entries are indexed by
  // violation type, and their two numbers come back as a and b of the sent event: 21 and 22 for
  // type 2, 61 and 62 for type 6.
  void SetUp() override {
    web = tree.add_site(5, 1, 1);
    tree.root()->eventTypes[2] = {21, 22};
    tree.root()->eventTypes[6] = {61, 62};
    tree.publish();
    RequestInfo* record = server.record();
    record->siteId = 5;
    record->webPolicy = web;
    record->urlPolicy = &web->entries[0];
    record->remoteHost = const_cast<char*>("192.0.2.4");
  }
  // Runs before the fixture's members are destroyed, so the registered threads end while the bus,
  // the tree and the server still exist.
  void TearDown() override { terminate_thread_ll(); }

  // The request's message buffer is passed twice, as the buffer that the tests find empty
  // afterwards and as the detail text. ReportViolation therefore has to take the detail before it
  // clears the buffer. 17000 is the actual size and 16383 the allowed one.
  void report(int type, int location, const char* detail = "DETAIL") {
    std::snprintf(server.record()->message, MESSAGE_SIZE, "%s", detail);
    ReportViolation(server.pfc(), server.record()->message, MESSAGE_SIZE, type, location, 17000, 16383, "SRC",
                    "/V", nullptr, server.record()->message);
  }

  testsupport::BusListener bus;
  testpolicy::PolicyBuilder tree;
  WebPolicy* web = nullptr;
  testpolicy::FakeServer server;
};

TEST_F(ReportViolationTest, SendsTheRecordWithReferenceIdAndEventNumbers) {
  report(2, 1);
  EXPECT_EQ(server.record()->message[0], '\0');
  // Copied into a string, because the next report overwrites the request's buffer.
  std::string referenceId = server.record()->referenceId;
  char today[16];
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  std::strftime(today, sizeof today, "%Y%m%d", &local);
  // Eight digits of local date followed by six more digits.
  ASSERT_EQ(referenceId.size(), 14u);
  EXPECT_EQ(referenceId.substr(0, 8), today);
  EXPECT_EQ(referenceId.find_first_not_of("0123456789"), std::string::npos);

  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  const testsupport::BusEvent& event = events[0];
  EXPECT_EQ(event.name, "VGRD-FLT-21");
  // These come from eventTypes[2]. That 21 also ends the event's name is a coincidence: there it
  // stands for type 2 at location 1.
  EXPECT_EQ(event.a, 21);
  EXPECT_EQ(event.b, 22);
  EXPECT_EQ(event.referenceId, referenceId);
  EXPECT_EQ(event.version, "2.0.4");
  EXPECT_EQ(event.source, "Web ID 5");
  EXPECT_EQ(event.pair("RefID"), referenceId);
  EXPECT_EQ(event.pair("Remote IP"), "192.0.2.4");
  EXPECT_EQ(event.pair("Actual Size"), "17000");
  EXPECT_EQ(event.pair("Allowed Size"), "16383");
  EXPECT_EQ(event.pair("Source Data"), "SRC");
  EXPECT_EQ(event.pair("WebID"), "5");
}

TEST_F(ReportViolationTest, ReferenceIdsFollowTheSeed) {
  seed_filter_random(4242);
  report(2, 1);
  std::string first = server.record()->referenceId;
  report(2, 1);
  std::string second = server.record()->referenceId;
  seed_filter_random(4242);
  report(2, 1);
  // Compares just the six digits after the date. Seeding again restarts the sequence, so the third
  // report repeats the first one's digits, and all three events still have to arrive.
  EXPECT_EQ(std::string(server.record()->referenceId).substr(8), first.substr(8));
  EXPECT_NE(first.substr(8), second.substr(8));
  EXPECT_EQ(bus.wait_for(3).size(), 3u);
}

// Six digits hold a million ids a day: within one running filter, a day's
// million are all different, whatever the seed (and a violation whose event
// is not sent still gets its own id).
TEST_F(ReportViolationTest, ReferenceIdsDoNotRepeatWithinADay) {
  server.record()->status = 404;  // a missing file with report404 off: nothing is sent
  for (unsigned seed : {0u, 4242u}) {
    seed_filter_random(seed);
    // A new set for each seed, because uniqueness is promised within one sequence and not across a
    // reseed.
    std::unordered_set<uint64_t> seen;
    // As many ids as six digits can express, so passing means that each value from 000000 to
    // 999999 turned up exactly once.
    const size_t count = 1000000;
    seen.reserve(count);
    for (size_t i = 0; i < count; ++i) {
      ReportViolation(server.pfc(), server.record()->message, MESSAGE_SIZE, 0, 1, 0, 0, nullptr, "/V", "/P",
                      nullptr);
      const char* id = server.record()->referenceId;
      // Fixed length shows that small numbers keep their leading zeros. All 14 digits fit in 64
      // bits, so stoull loses nothing.
      ASSERT_EQ(std::strlen(id), 14u);
      ASSERT_TRUE(seen.insert(std::stoull(id)).second) << "repeated: " << id << " after " << i;
    }
  }
  EXPECT_TRUE(bus.wait_for(1, std::chrono::milliseconds(50)).empty());
}

TEST_F(ReportViolationTest, SuppressionRules) {
  struct Case {
    const char* label;
    int status;
    int report404;
    bool urlPolicy;
    int rfcLog;
    int type;
    bool sent;
  };
  // A 404 goes out when report404 is set and the request has a URL policy. RFCLog holds back type
  // 6 alone, as the type 4 row shows.
  const Case cases[] = {
      {"404 not asked for", 404, 0, true, 1, 0, false},
      {"404 without URL policy", 404, 1, false, 1, 0, false},
      {"404 asked for", 404, 1, true, 1, 0, true},
      {"RFC with RFCLog off", 406, 0, true, 0, 6, false},
      {"RFC with RFCLog on", 406, 0, true, 1, 6, true},
      {"other type with RFCLog off", 406, 0, true, 0, 4, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    testsupport::BusListener* listener = &bus;
    // The bus keeps the events of earlier cases, so each case counts from here. With 2 events
    // before it, a sent case must end at 4 and a suppressed one at 3, the marker included.
    size_t before = listener->events().size();
    RequestInfo* record = server.record();
    record->status = c.status;
    record->urlPolicy = c.urlPolicy ? &web->entries[0] : nullptr;
    web->entries[0].report404 = c.report404;
    web->rfcLog = c.rfcLog;
    // Emptied first, so the length of 14 below proves a new stamp and not one left from the
    // previous case.
    record->referenceId[0] = '\0';
    report(c.type, 0);
    EXPECT_EQ(strlen(record->referenceId), 14u);  // stamped whether sent or not
    EXPECT_EQ(record->message[0], '\0');
    // A marker event afterwards: when it has arrived, a sent event has too.
    record->status = 0;
    report(3, 9);
    auto events = listener->wait_for(before + (c.sent ? 2 : 1));
    // With the sending threads ended, the second count also covers an unwanted event that was
    // still under way during the first.
    terminate_thread_ll();
    events = listener->wait_for(before + (c.sent ? 2 : 1), std::chrono::milliseconds(20));
    EXPECT_EQ(events.size(), before + (c.sent ? 2 : 1));
  }
}

TEST_F(ReportViolationTest, RemoteIpEmptyWhenUnknownAndEventDroppedWithoutMemory) {
  server.record()->remoteHost = nullptr;
  report(6, 4);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].pair("Remote IP"), "");
  EXPECT_EQ(events[0].a, 61);

  // Allocation fails for the second report alone. The id is still stamped and the message still
  // cleared, but the event is lost.
  smalloc_fail_after(0);
  report(6, 4);
  smalloc_fail_after(-1);
  EXPECT_EQ(strlen(server.record()->referenceId), 14u);
  EXPECT_EQ(server.record()->message[0], '\0');
  terminate_thread_ll();
  // Asks for two events and expects the wait to run out with just the one from the first report.
  EXPECT_EQ(bus.wait_for(2, std::chrono::milliseconds(100)).size(), 1u);
}

TEST_F(ReportViolationTest, WithoutATreeEventNumbersAreZero) {
  // The previous root is kept and put back before the first assertion, so a failing check cannot
  // leave the filter without its tree. The zeros expected below require the numbers to be looked
  // up during the report, not after the root returns.
  PolicyRoot* root = publish_policy_root(nullptr);
  report(2, 1);
  publish_policy_root(root);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].a, 0);
  EXPECT_EQ(events[0].b, 0);
}

TEST_F(ReportViolationTest, ArmedAndDisarmedEventsReachTheBus) {
  SendArmedEvent();
  SendDisarmedEvent();
  // The checks go by position, so the two events must arrive in the order they were sent.
  auto events = bus.wait_for(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "VGRD-FLT-900");
  EXPECT_EQ(events[0].title, "Veyrguard Armed");
  EXPECT_EQ(events[1].name, "VGRD-FLT-901");
  EXPECT_EQ(events[1].description, "Veyrguard has been disarmed.");
  EXPECT_EQ(events[1].pairCount, 0);
  EXPECT_EQ(events[1].product, "Veyrguard");
}

}  // namespace
