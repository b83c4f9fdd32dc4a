// The bound of deliveries per plug-in and the stall watch, on times the test
// gives: the gate alone, then the event manager with a plug-in that does not
// return beside one that records.
#include "eventbus/delivery_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <thread>
#include <vector>

#include "eventbus/event_manager.h"
#include "eventbus/tests/bus_test_support.h"
#include "platform/event_log.h"
#include "platform/testsupport/bus_client.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

using namespace std::chrono_literals;
using eventbus::DeliveryGate;
using Clock = DeliveryGate::Clock;

TEST(DeliveryGateTest, HoldsAtMostItsBoundAndFreesSlotsAsDeliveriesLeave) {
  const Clock::time_point t0 = Clock::now();
  DeliveryGate gate("T::P (m)", 3);
  EXPECT_EQ(gate.Bound(), 3u);
  EXPECT_EQ(gate.Look(t0).count, 0u);
  // Whom each delivery is for: the subscriptions a stop names as busy.
  const int a = 0, b = 0;
  size_t first = gate.Enter(t0, &a);
  size_t second = gate.Enter(t0 + 1s, &b);
  size_t third = gate.Enter(t0 + 2s, &a);
  ASSERT_NE(first, DeliveryGate::NO_SLOT);
  ASSERT_NE(second, DeliveryGate::NO_SLOT);
  ASSERT_NE(third, DeliveryGate::NO_SLOT);
  EXPECT_EQ(gate.Enter(t0 + 3s), DeliveryGate::NO_SLOT);
  EXPECT_EQ(gate.Look(t0 + 4s).count, 3u);
  EXPECT_EQ(gate.Look(t0 + 4s).oldest, 4s);
  EXPECT_EQ(gate.HeldBy(&a), 2u);
  EXPECT_EQ(gate.HeldBy(&b), 1u);
  gate.Leave(first);
  EXPECT_EQ(gate.HeldBy(&a), 1u);
  EXPECT_EQ(gate.Look(t0 + 4s).oldest, 3s);
  size_t again = gate.Enter(t0 + 4s);
  EXPECT_NE(again, DeliveryGate::NO_SLOT);
  EXPECT_EQ(gate.Enter(t0 + 4s), DeliveryGate::NO_SLOT);
  for (size_t slot : {second, third, again}) gate.Leave(slot);
  EXPECT_EQ(gate.HeldBy(&a) + gate.HeldBy(&b), 0u);
  EXPECT_EQ(gate.Look(t0 + 9s).count, 0u);
  EXPECT_EQ(gate.Look(t0 + 9s).oldest, Clock::duration::zero());
}

// Deliveries on many threads at once: never more inside than the bound, no
// slot given to two at once, and every slot free again at the end; with
// fewer threads than slots, none is ever turned away.
TEST(DeliveryGateTest, ThreadsAtOnceNeverHoldMoreThanTheBoundNorOneSlotTwice) {
  struct Case {
    size_t bound;
    int threads;
  };
  for (const Case& row : {Case{3, 8}, Case{16, 4}}) {
    DeliveryGate gate("T::P (m)", row.bound);
    std::vector<std::atomic<int>> holders(row.bound);
    std::atomic<int> inside{0}, overBound{0}, doubled{0}, entered{0}, refused{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < row.threads; ++t) {
      threads.emplace_back([&] {
        for (int i = 0; i < 20000; ++i) {
          size_t slot = gate.Enter(Clock::now());
          if (slot == DeliveryGate::NO_SLOT) {
            ++refused;
            continue;
          }
          ++entered;
          if (++inside > static_cast<int>(row.bound)) ++overBound;
          if (holders[slot]++ != 0) ++doubled;
          if (i % 64 == 0) std::this_thread::yield();
          --holders[slot];
          --inside;
          gate.Leave(slot);
        }
      });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(overBound.load(), 0) << row.bound;
    EXPECT_EQ(doubled.load(), 0) << row.bound;
    EXPECT_GT(entered.load(), 0) << row.bound;
    if (static_cast<size_t>(row.threads) <= row.bound) {
      EXPECT_EQ(refused.load(), 0) << row.bound;
    }
    EXPECT_EQ(gate.Look(Clock::now()).count, 0u) << row.bound;
  }
}

// Each row: what the watch is told at one moment, on one gate whose deliveries
// come and go as the rows say.
TEST(DeliveryGateTest, WatchTellsTheStartAndTheEndOfAStallOnce) {
  const Clock::time_point t0 = Clock::now();
  DeliveryGate gate("T::P (m)", 4);
  const Clock::duration limit = 5s;
  size_t slot = gate.Enter(t0);
  struct Row {
    Clock::duration at;
    DeliveryGate::Stall expected;
  };
  for (const Row& row : {Row{0s, DeliveryGate::Stall::Unchanged}, Row{4999ms, DeliveryGate::Stall::Unchanged},
                         Row{5s, DeliveryGate::Stall::Began}, Row{6s, DeliveryGate::Stall::Unchanged},
                         Row{60s, DeliveryGate::Stall::Unchanged}}) {
    EXPECT_EQ(gate.Watch(t0 + row.at, limit), row.expected) << row.at.count();
  }
  // A new delivery beside the stuck one keeps the stall: the oldest counts.
  size_t fresh = gate.Enter(t0 + 61s);
  EXPECT_EQ(gate.Watch(t0 + 62s, limit), DeliveryGate::Stall::Unchanged);
  gate.Leave(slot);
  EXPECT_EQ(gate.Watch(t0 + 62s, limit), DeliveryGate::Stall::Ended);
  EXPECT_EQ(gate.Watch(t0 + 63s, limit), DeliveryGate::Stall::Unchanged);
  EXPECT_EQ(gate.Watch(t0 + 66s, limit), DeliveryGate::Stall::Began);
  gate.Leave(fresh);
  EXPECT_EQ(gate.Watch(t0 + 67s, limit), DeliveryGate::Stall::Ended);
  EXPECT_EQ(gate.Watch(t0 + 99s, limit), DeliveryGate::Stall::Unchanged);
}

// A client whose deliveries of "HANG" events wait until released.
class HangingClient : public CEventClient {
 public:
  int MessageProc(CEnvelope* envelope, const CString&) override {
    std::unique_lock guard(lock_);
    ++entered_;
    changed_.notify_all();
    changed_.wait(guard, [this] { return released_; });
    envelope->Release();
    return 1;
  }
  bool wait_entered(int count) {
    std::unique_lock guard(lock_);
    return changed_.wait_for(guard, 60s, [&] { return entered_ >= count; });
  }
  void release() {
    std::lock_guard guard(lock_);
    released_ = true;
    changed_.notify_all();
  }
  int entered() {
    std::lock_guard guard(lock_);
    return entered_;
  }

 private:
  std::mutex lock_;
  std::condition_variable changed_;
  int entered_ = 0;
  bool released_ = false;
};

class StuckPluginTest : public testsupport::SysrootTest {
 protected:
  std::vector<std::string> reports(const std::string& part) {
    std::vector<std::string> found;
    for (const auto& entry : platform::read_event_log()) {
      if (entry.source == "Norvane Event Bus" && entry.id == 120 && !entry.strings.empty() &&
          entry.strings[0].find(part) != std::string::npos)
        found.push_back(entry.strings[0]);
    }
    return found;
  }
};

// The hung plug-in holds its bound of deliveries; its further events are
// dropped and reported while the recording plug-in receives every event, and
// the watch names the hung one once its oldest delivery passes the limit.
TEST_F(StuckPluginTest, HungPluginHoldsItsBoundItsOtherEventsAreDroppedAndItIsNamed) {
  bustest::add_client("H", "Hang", "hang.so");
  bustest::add_subscription("H", "Hang", "Stuck",
                            {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "HANG"}});
  bustest::add_client("R", "Rec", "rec.so");
  bustest::add_subscription("R", "Rec", "All", {{"Workgroup", "*"}});
  bustest::CallLog log;
  HangingClient* hanging = nullptr;
  CEventManager manager;
  manager.SetDeliveryBound(2);
  manager.SetClientFactory(
      [&](const std::string&, const std::string& module) -> std::unique_ptr<CEventClient> {
        if (module == "rec.so") return std::make_unique<bustest::RecordingClient>(log);
        auto made = std::make_unique<HangingClient>();
        hanging = made.get();
        return made;
      });
  manager.Init();
  ASSERT_NE(hanging, nullptr);
  log.clear();
  // The held deliveries start between these two moments.
  const Clock::time_point before = Clock::now();

  std::vector<std::thread> held;
  for (int i = 0; i < 2; ++i) {
    held.emplace_back([&manager] {
      eventbus::BusEventRecord record = testsupport::make_bus_record("HANG-X-1");
      manager.PostEvent(&record);
    });
    ASSERT_TRUE(hanging->wait_entered(i + 1));
  }
  const Clock::time_point after = Clock::now();
  // Its third event finds the bound taken: dropped for it, delivered to the other.
  eventbus::BusEventRecord hangEvent = testsupport::make_bus_record("HANG-X-1");
  EXPECT_TRUE(manager.PostEvent(&hangEvent));
  eventbus::BusEventRecord otherEvent = testsupport::make_bus_record("VGRD-FLT-42");
  EXPECT_TRUE(manager.PostEvent(&otherEvent));
  EXPECT_EQ(hanging->entered(), 2);
  auto dropped = reports("was dropped");
  ASSERT_EQ(dropped.size(), 1u);
  EXPECT_EQ(
      dropped[0],
      "The event HANG-X-1 for subscription H::Hang::Stuck was dropped: the plug-in H::Hang (hang.so) already "
      "holds its 2 deliveries.");
  // The recorder comes after the exact subtree, so the held events have not reached it.
  EXPECT_EQ(log.calls(), (std::vector<std::string>{"MessageProc R::Rec::All HANG-X-1",
                                                   "MessageProc R::Rec::All VGRD-FLT-42"}));

  // The watch, at moments the test names rather than waits for.
  manager.WatchStalls(before + eventbus::STALL_LIMIT - 1ms);
  EXPECT_TRUE(reports("is stuck").empty());
  manager.WatchStalls(after + eventbus::STALL_LIMIT);
  manager.WatchStalls(after + eventbus::STALL_LIMIT + 1s);
  auto stuck = reports("is stuck");
  ASSERT_EQ(stuck.size(), 1u);
  EXPECT_EQ(stuck[0].rfind("The plug-in H::Hang (hang.so) is stuck: a delivery has not returned for ", 0), 0u)
      << stuck[0];
  EXPECT_NE(stuck[0].find("It holds 2 of its 2 deliveries"), std::string::npos) << stuck[0];
  EXPECT_EQ(manager.BusySubscriptions(), (std::vector<std::string>{"H::Hang::Stuck"}));

  hanging->release();
  for (auto& thread : held) thread.join();
  manager.WatchStalls(Clock::now());
  EXPECT_EQ(reports("The plug-in H::Hang (hang.so) has returned from its stuck deliveries.").size(), 1u);
  EXPECT_EQ(log.calls().size(), 4u);  // the two held events reached the recorder once released
  EXPECT_EQ(eventbus::live_envelopes(), 0);
}

}  // namespace
