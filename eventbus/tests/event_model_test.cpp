// The event model: event names split into application, subsystem and event
// id, address lines and their bounds, envelope counts and the collector.
#include "eventbus/event_model.h"

#include <gtest/gtest.h>

#include "platform/testsupport/bus_client.h"

namespace {

struct NameCase {
  std::string name;
  std::string application, subsystem, eventId;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << '"' << c.name.substr(0, 20) << '"'; }

class NameParseTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(NameParseTest, SplitsAtTheFirstAndLastDash) {
  const NameCase& row = GetParam();
  eventbus::BusEventRecord record{};
  std::memcpy(record.name, row.name.data(), std::min(row.name.size(), sizeof record.name));
  CEventRecordMessage message;
  ASSERT_TRUE(message.SetFromRecord(&record));
  EXPECT_STREQ(message.GetApplication(), row.application.c_str());
  EXPECT_STREQ(message.GetSubsystem(), row.subsystem.c_str());
  EXPECT_STREQ(message.GetEventId(), row.eventId.c_str());
  EXPECT_STREQ(message.GetHost(), "");
  EXPECT_STREQ(message.GetWorkgroup(), "");
  EXPECT_EQ(message.GetRecord(), &record);
}

const NameCase NAME_CASES[] = {
    NameCase{"VGRD-FLT-900", "VGRD", "FLT", "900"}, NameCase{"P-Q-R-S", "P", "Q-R", "S"},
    NameCase{"P-Q", "P", "", "Q"}, NameCase{"PQR", "", "", "PQR"}, NameCase{"", "", "", ""},
    NameCase{"-X", "", "", "X"}, NameCase{"X-", "X", "", ""}, NameCase{"A--B", "A", "", "B"},
    // A field without a zero byte is read at its full width and no further.
    NameCase{"A-" + std::string(122, 'm') + "-ZZ", "A", std::string(122, 'm'), "ZZ"},
    NameCase{"A-" + std::string(122, 'm') + "-ZZZ", "A", std::string(122, 'm'), "ZZZ"},
    NameCase{"A-" + std::string(122, 'm') + "-ZZZtail", "A", std::string(122, 'm'), "ZZZ"},
    NameCase{"-" + std::string(126, 'm') + "-", "", std::string(126, 'm'), ""}};

INSTANTIATE_TEST_SUITE_P(Names, NameParseTest, ::testing::ValuesIn(NAME_CASES),
                         [](const auto& row) { return std::to_string(row.index); });

// A message is filled again for every event on its thread: longer and
// shorter names in turn leave nothing of the one before.
TEST(NameReuseTest, AMessageFilledAgainReadsAsNew) {
  CEventRecordMessage message;
  for (int pass = 0; pass < 2; ++pass) {
    for (size_t i = 0; i < std::size(NAME_CASES); ++i) {
      const NameCase& row = NAME_CASES[pass == 0 ? i : std::size(NAME_CASES) - 1 - i];
      eventbus::BusEventRecord record{};
      std::memcpy(record.name, row.name.data(), std::min(row.name.size(), sizeof record.name));
      // The category too, of a length that changes from event to event.
      std::memcpy(record.category, row.application.data(), row.application.size());
      ASSERT_TRUE(message.SetFromRecord(&record));
      EXPECT_STREQ(message.GetApplication(), row.application.c_str()) << i;
      EXPECT_STREQ(message.GetSubsystem(), row.subsystem.c_str()) << i;
      EXPECT_STREQ(message.GetEventId(), row.eventId.c_str()) << i;
      EXPECT_STREQ(message.GetCategory(), row.application.c_str()) << i;
    }
  }
}

TEST(AddressTest, SettersPadWithEmptyLinesAndReadsOutOfRangeAreEmpty) {
  CAddress address;
  EXPECT_EQ(address.GetLastLevel(), -1);
  EXPECT_STREQ(address.GetLine(0), "");
  address.SetEventId("42");
  EXPECT_EQ(address.GetLastLevel(), 5);
  for (int i = 0; i < 5; ++i) EXPECT_STREQ(address.GetLine(i), "") << i;
  EXPECT_STREQ(address.GetLine(5), "42");
  EXPECT_STREQ(address.GetLine(6), "");
  EXPECT_STREQ(address.GetLine(-1), "");
  address.SetHost("LOCAL");
  EXPECT_STREQ(address.GetAt(1), "LOCAL");
  EXPECT_EQ(address.GetLastLevel(), 5);
  // Shorter, longer and its own text again: each reads back whole.
  for (const char* host : {"L", "", "A-LONGER-HOST-NAME", "LOCAL"}) {
    address.SetHost(host);
    EXPECT_STREQ(address.GetLine(1), host);
  }
  address.SetHost(address.GetLine(1));
  EXPECT_STREQ(address.GetLine(1), "LOCAL");
}

TEST(EnvelopeTest, CollectorFreesOnlyReleasedEnvelopes) {
  long before = eventbus::live_envelopes();
  {
    CEnvelopeList list;
    CEnvelope* released = eventbus::new_envelope();
    CEnvelope* held = eventbus::new_envelope();
    held->SetAddress(new CAddress);
    held->SetMessage(new CEventRecordMessage);
    EXPECT_EQ(held->AddRef(), 1);
    EXPECT_EQ(released->AddRef(), 1);
    EXPECT_EQ(released->Release(), 0);
    list.Add(released);
    list.Add(held);
    EXPECT_EQ(list.Collect(), 1);
    EXPECT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(held->Release(), 0);
    EXPECT_EQ(list.Collect(), 1);
    EXPECT_EQ(eventbus::live_envelopes(), before);
    // What is left when the list goes is freed with it, its collector joined.
    list.StartCollector();
    CEnvelope* leftover = eventbus::new_envelope();
    leftover->AddRef();
    list.Add(leftover);
  }
  EXPECT_EQ(eventbus::live_envelopes(), before);
}

}  // namespace

namespace {

// Every text field of a record filled to its last byte, with the next field's
// bytes right behind it: each reads at its full width, and one with a zero
// inside reads up to that zero.
TEST(PluginAbiTest, TextFieldsReadToTheirZeroOrAtTheirFullWidth) {
  eventbus::BusEventRecord record;
  std::memset(&record, 'x', sizeof record);
  struct Field {
    const char* what;
    const char* text;
    size_t width;
  };
  const Field fields[] = {
      {"name", record.name, 128},
      {"title", record.title, 128},
      {"description", record.description, 254},
      {"category", record.category, 128},
      {"source", record.source, 254},
      {"product", record.product, 32},
      {"version", record.version, 16},
      {"referenceId", record.referenceId, 128},
      {"pair name", record.pairs[15].name, 32},
      {"pair value", record.pairs[15].value, 254},
  };
  for (const Field& field : fields)
    EXPECT_EQ(BusFieldLength(field.text, field.width), field.width) << field.what;
  for (size_t zeroAt : {size_t{0}, size_t{1}, size_t{127}}) {
    std::memset(record.category, 'c', sizeof record.category);
    record.category[zeroAt] = '\0';
    EXPECT_EQ(BusFieldLength(record.category, sizeof record.category), zeroAt);
  }
}

TEST(PluginAbiTest, PairCountIsClampedForReadersButPassedOnAsItIs) {
  eventbus::BusEventRecord record{};
  for (auto [count, readable] : {std::pair{-1, 0}, {0, 0}, {5, 5}, {16, 16}, {20, 16}}) {
    record.pairCount = count;
    EXPECT_EQ(BusPairCount(record), readable) << count;
    EXPECT_EQ(record.pairCount, count);
  }
}

}  // namespace
