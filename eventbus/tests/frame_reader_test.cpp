// The frame decoder as the endpoint drives it: bytes received in place, as
// many as Room() allows, in pieces of any size.
#include "eventbus/frame_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/testsupport/bus_client.h"

namespace {

using State = eventbus::FrameReader::State;

std::vector<unsigned char> frame(uint16_t version = eventbus::FRAME_VERSION,
                                 uint32_t length = eventbus::BUS_RECORD_SIZE) {
  eventbus::FrameHeader header{};
  std::memcpy(header.magic, eventbus::FRAME_MAGIC, sizeof header.magic);
  header.version = version;
  header.length = length;
  eventbus::BusEventRecord record = testsupport::make_bus_record("VGRD-FLT-42", "the title");
  std::vector<unsigned char> bytes(sizeof header + sizeof record);
  std::memcpy(bytes.data(), &header, sizeof header);
  std::memcpy(bytes.data() + sizeof header, &record, sizeof record);
  return bytes;
}

std::vector<unsigned char> first(std::vector<unsigned char> bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// Receives `bytes` in place in pieces of at most `piece`, stopping where the reader stops taking.
size_t receive(eventbus::FrameReader& reader, const std::vector<unsigned char>& bytes, size_t piece) {
  size_t at = 0;
  while (at < bytes.size() && reader.Room() > 0) {
    size_t size = std::min({piece, reader.Room(), bytes.size() - at});
    std::memcpy(reader.WritePosition(), bytes.data() + at, size);
    reader.Commit(size);
    at += size;
  }
  return at;
}

TEST(FrameReaderTest, InPlaceReceivingTakesOneFrameAndJudgesItsHeader) {
  const size_t whole = eventbus::FrameReader::FRAME_SIZE;
  std::vector<unsigned char> two = frame();
  two.insert(two.end(), two.begin(), two.end());
  struct Case {
    const char* name;
    std::vector<unsigned char> bytes;
    size_t piece;
    State state;
    size_t taken;
  } cases[] = {
      {"whole frame at once", frame(), whole, State::Complete, whole},
      {"header split", frame(), 5, State::Complete, whole},
      {"header and part of the record", first(frame(), 100), whole, State::Record, 100},
      {"two frames: only the first", two, 2 * whole, State::Complete, whole},
      {"version 2 with its record", frame(2), whole, State::Bad, whole},
      {"length 0, header only", first(frame(1, 0), 12), whole, State::Bad, 12},
      {"length 5677", frame(1, 5677), whole, State::Bad, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    eventbus::FrameReader reader;
    EXPECT_EQ(reader.Room(), whole);
    EXPECT_EQ(receive(reader, c.bytes, c.piece), c.taken);
    EXPECT_EQ(reader.GetState(), c.state);
    if (c.state == State::Complete) {
      EXPECT_EQ(std::string(reader.Record().title), "the title");
      EXPECT_EQ(reader.Room(), 0u);
      reader.Next();
      EXPECT_EQ(reader.Room(), whole);
      EXPECT_FALSE(reader.InFrame());
    }
    if (c.state == State::Record) {
      EXPECT_TRUE(reader.InFrame());
      EXPECT_EQ(reader.Room(), whole - c.taken);
    }
    if (c.state == State::Bad) {
      EXPECT_EQ(reader.Room(), 0u);
    }
  }
}

}  // namespace
