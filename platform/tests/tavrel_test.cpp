// The event client library: the filter record's conversion into the bus
// record, framing, and behaviour with no bus listening.
#include "platform/tavrel/tavrel.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/event_bus_frame.h"
#include "platform/testsupport/bus_listener.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Passes filter records to WriteBusA and checks the returned flag and, where a BusListener is
// running, the bytes that reach it. patterned_record() supplies input in which a wrong offset
// changes the value, and a table of spans states which filter byte each bus byte must hold. The
// other tests cover a missing or dead socket and several threads writing at once.
class TavrelTest : public testsupport::SysrootTest {};

// Every byte non-zero and position-dependent, so a misplaced copy shows.
std::vector<unsigned char> patterned_record() {
  // Byte 0 holds 1, byte 250 holds 251 and byte 251 holds 1 again. A copy shifted by 32 or 208
  // bytes therefore still reads different values, because neither is a multiple of 251.
  std::vector<unsigned char> record(FILTER_EVENT_RECORD_SIZE);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<unsigned char>(i % 251 + 1);
  int32_t count = 3;
  // The pattern would put 108, 109, 110, 111 here, a count above 1.8 billion on a little-endian
  // machine, so a small real count replaces it.
  std::memcpy(record.data() + 5880, &count, sizeof count);
  return record;
}

TEST_F(TavrelTest, NothingListeningFailsAtOnce) {
  ASSERT_EQ(EventClientInit(), TRUE);
  auto record = patterned_record();
  EXPECT_EQ(WriteBusA(record.data()), FALSE);
  EXPECT_EQ(WriteBusA(nullptr), FALSE);

  // A socket file left behind by a bus that is gone.
  std::filesystem::create_directories(eventbus::bus_socket_path().parent_path());
  int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, eventbus::bus_socket_path().c_str());
  // bind() creates the socket file, and without listen() nothing can accept on it. Closing the
  // descriptor leaves the file in place, so the next write finds a path that exists but refuses
  // the connection.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  EXPECT_EQ(WriteBusA(record.data()), FALSE);
}

TEST_F(TavrelTest, ConvertsTheFilterRecordIntoTheBusRecord) {
  testsupport::BusListener bus;
  auto in = patterned_record();
  ASSERT_EQ(WriteBusA(in.data()), TRUE);
  auto events = bus.wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(bus.bad_frames(), 0u);
  const auto* out = reinterpret_cast<const unsigned char*>(&events[0].record);

  struct Span {
    size_t busOffset;
    size_t filterOffset;  // SIZE_MAX: the bytes are zero
    size_t size;
  };
  // The spans must stay contiguous, each starting where the last one ends, or some bytes would go
  // unchecked. They run from 0 to 5676. Bus byte 934, for example, must equal filter byte 966,
  // which the pattern sets to 214.
  const Span spans[] = {
      {0, 0, 934},           // name .. product
      {934, 966, 15},        // version, then its terminator
      {949, SIZE_MAX, 1},    //
      {950, SIZE_MAX, 16},   // left empty
      {966, 1110, 63},       // reference id, then zeros
      {1029, SIZE_MAX, 65},  //
      {1094, 1302, 4576},    // pairs
      {5670, SIZE_MAX, 2},   //
      {5672, 5880, 4},       // pair count
  };
  for (const Span& span : spans) {
    for (size_t i = 0; i < span.size; ++i) {
      unsigned char expected = span.filterOffset == SIZE_MAX ? 0 : in[span.filterOffset + i];
      ASSERT_EQ(out[span.busOffset + i], expected) << "bus byte " << span.busOffset + i;
    }
  }
  EXPECT_EQ(events[0].pairCount, 3);
}

TEST_F(TavrelTest, WritersOnManyThreadsEachDeliverWholeFrames) {
  testsupport::BusListener bus;
  constexpr int THREADS = 4;
  constexpr int EACH = 10;
  std::vector<std::thread> writers;
  std::atomic<int> delivered{0};
  for (int t = 0; t < THREADS; ++t) {
    // The thread number is captured by value because the loop changes it. The counter is shared by
    // reference and outlives the threads, which are joined below.
    writers.emplace_back([t, &delivered] {
      for (int i = 0; i < EACH; ++i) {
        std::vector<unsigned char> record(FILTER_EVENT_RECORD_SIZE, 0);
        std::snprintf(reinterpret_cast<char*>(record.data()), 128, "VGRD-T%d-%d", t, i);
        if (WriteBusA(record.data()) == TRUE) ++delivered;
      }
    });
  }
  // Joining first makes the count final: four threads with ten records each give 40.
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(delivered.load(), THREADS * EACH);
  auto events = bus.wait_for(THREADS * EACH);
  EXPECT_EQ(events.size(), static_cast<size_t>(THREADS * EACH));
  EXPECT_EQ(bus.bad_frames(), 0u);
}

}  // namespace
