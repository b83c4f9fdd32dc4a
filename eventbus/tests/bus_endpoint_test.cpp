// The bus endpoint in process: frames that come while every worker is held
// by a delivery that does not return, and stalled frames answered at the
// frame limit, on a clock the test moves.
#include "eventbus/bus_endpoint.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "eventbus/rpc_client_services.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testsupport::BusClient;
using testsupport::make_bus_record;

constexpr auto GENEROUS = 60s;  // only a bound for a test that fails

// Deliveries of records titled "hang" wait until released; the others are counted.
class Deliveries {
 public:
  void deliver(const eventbus::BusEventRecord& record) {
    std::unique_lock guard(lock_);
    if (std::strcmp(record.title, "hang") == 0) {
      ++hanging_;
      changed_.notify_all();
      changed_.wait(guard, [this] { return released_; });
    } else {
      ++delivered_;
    }
  }
  bool wait_hanging(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, GENEROUS, [&] { return hanging_ >= count; });
  }
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int delivered() {
    std::lock_guard guard(lock_);
    return delivered_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int hanging_ = 0;
  int delivered_ = 0;
  bool released_ = false;
};

class BusEndpointTest : public testsupport::SysrootTest {
 protected:
  void start(eventbus::BusEndpoint::Now clock = {}) {
    endpoint = std::make_unique<eventbus::BusEndpoint>(
        limits, [this](const eventbus::BusEventRecord& record) { deliveries.deliver(record); },
        [](int) { return eventbus::REPLY_OK; });
    if (clock) endpoint->SetClock(std::move(clock));
    endpoint->ObserveReads([this](size_t bytes) { bytesTaken += bytes; });
    ASSERT_EQ(endpoint->Start(eventbus::bus_socket_path(), eventbus::bus_lock_path()),
              eventbus::BusEndpoint::StartResult::Listening);
  }
  void TearDown() override {
    deliveries.release();
    if (endpoint) {
      EXPECT_TRUE(endpoint->Stop());
    }
  }
  // True once the bus has read `total` bytes in all and taken the time of
  // each read: a clock moved after this is not the time of those bytes.
  bool wait_taken(size_t total) {
    for (auto deadline = Clock::now() + GENEROUS; Clock::now() < deadline;) {
      if (bytesTaken.load() >= total) return bytesTaken.load() == total;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }
  int32_t post(BusClient& client, const std::string& title) {
    return client.send_frame(make_bus_record("V-S-1", title)) ? client.read_reply(GENEROUS) : -1;
  }

  eventbus::EndpointLimits limits;
  Deliveries deliveries;
  std::atomic<size_t> bytesTaken{0};
  std::unique_ptr<eventbus::BusEndpoint> endpoint;
};

// Twice the workers the bus starts with are held, one after another, by
// deliveries that do not return: each new frame still finds a worker, and
// other senders keep getting answers.
TEST_F(BusEndpointTest, FramesFindWorkersWhileEveryWorkerIsHeldByADeliveryThatDoesNotReturn) {
  start();
  std::vector<std::unique_ptr<BusClient>> held;
  for (size_t i = 0; i < limits.minWorkers * 2; ++i) {
    held.push_back(std::make_unique<BusClient>());
    ASSERT_TRUE(held.back()->send_frame(make_bus_record("V-S-1", "hang")));
    ASSERT_TRUE(deliveries.wait_hanging(static_cast<int>(i) + 1)) << "frame " << i << " found no worker";
  }
  for (int i = 0; i < 5; ++i) {
    BusClient client;
    EXPECT_EQ(post(client, "other"), 0) << i;
  }
  BusClient persistent;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(post(persistent, "persistent"), 0) << i;
  EXPECT_EQ(deliveries.delivered(), 10);
  deliveries.release();
  for (auto& client : held) EXPECT_EQ(client->read_reply(GENEROUS), 0);
}

struct StallCase {
  const char* what;
  int goodFramesFirst;  // answered frames on the connection before the stalled one
  size_t stalledBytes;  // of the stalled frame, header included
  int trickledBytes;    // then one byte a second of the bus's clock
};

void PrintTo(const StallCase& row, std::ostream* out) { *out << row.what; }

class StalledFrameTest : public BusEndpointTest, public ::testing::WithParamInterface<StallCase> {};

// The bus promises an answer within its frame limit: a frame begun and not
// finished is answered 1783 when the limit is reached, not a moment before
// and not later, however its bytes came.
TEST_P(StalledFrameTest, IsAnsweredAsCutShortAtTheFrameLimit) {
  const StallCase& row = GetParam();
  ASSERT_EQ(limits.frameTimeout, 5s);
  std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
  auto now = [&ticks] { return Clock::time_point(Clock::duration(ticks.load())); };
  auto set = [&ticks](Clock::time_point at) { ticks.store(at.time_since_epoch().count()); };
  start(now);

  BusClient client;
  for (int i = 0; i < row.goodFramesFirst; ++i) ASSERT_EQ(post(client, "good"), 0);
  eventbus::FrameHeader header{};
  std::memcpy(header.magic, eventbus::FRAME_MAGIC, sizeof header.magic);
  header.version = eventbus::FRAME_VERSION;
  header.length = eventbus::BUS_RECORD_SIZE;
  eventbus::BusEventRecord record = make_bus_record("V-S-1", "stalled");
  std::vector<char> frame(sizeof header + sizeof record);
  std::memcpy(frame.data(), &header, sizeof header);
  std::memcpy(frame.data() + sizeof header, &record, sizeof record);
  size_t sent = static_cast<size_t>(row.goodFramesFirst) * eventbus::FrameReader::FRAME_SIZE;
  ASSERT_TRUE(client.send_bytes(frame.data(), row.stalledBytes));
  sent += row.stalledBytes;
  // The frame's time starts when the bus has read its first bytes: the
  // clock moves only once the bus has taken the time of those it was sent.
  ASSERT_TRUE(wait_taken(sent));
  const Clock::time_point began = now();
  for (int i = 0; i < row.trickledBytes; ++i) {
    set(now() + 1s);
    ASSERT_TRUE(client.send_bytes(frame.data() + row.stalledBytes + static_cast<size_t>(i), 1));
    ASSERT_TRUE(wait_taken(++sent));
  }
  set(began + limits.frameTimeout - 1ms);
  EXPECT_EQ(client.read_reply(300ms), -1) << "answered before its limit";
  set(began + limits.frameTimeout);
  EXPECT_EQ(client.read_reply(GENEROUS), eventbus::REPLY_BAD_STUB_DATA);
  EXPECT_TRUE(client.wait_closed(GENEROUS));

  BusClient next;
  EXPECT_EQ(post(next, "next"), 0);
  EXPECT_EQ(deliveries.delivered(), row.goodFramesFirst + 1);
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, StalledFrameTest,
    ::testing::Values(StallCase{"a header only", 0, sizeof(eventbus::FrameHeader), 0},
                      StallCase{"part of a header", 0, 5, 0},
                      StallCase{"a header and part of the record", 0, sizeof(eventbus::FrameHeader) + 3000,
                                0},
                      StallCase{"all but the last byte", 0, eventbus::FrameReader::FRAME_SIZE - 1, 0},
                      StallCase{"after two frames, on a connection read by its own worker", 2,
                                sizeof(eventbus::FrameHeader), 0},
                      StallCase{"a byte a second after the header", 0, sizeof(eventbus::FrameHeader), 4}),
    [](const auto& row) { return std::to_string(row.index); });

}  // namespace
