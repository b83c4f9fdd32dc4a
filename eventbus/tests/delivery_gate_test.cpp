// The bound of deliveries per plug-in, the stall watch and the reports of
// dropped events, on times the test gives: the gate alone, then the event
// manager with a plug-in that does not return.
#include "eventbus/delivery_gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <vector>

#include "eventbus/diagnostics.h"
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

// Drops on one gate at times the rows give: the first is told at once, later
// ones together once an interval has passed since the last report, and an
// ending (the plug-in returned, the bus stops) takes what is left at once.
// Every drop is in exactly one answer.
TEST(DeliveryGateTest, DropsAreToldFirstAtOnceThenInCountsAtMostOnceAnIntervalAndNoneIsLost) {
  const Clock::time_point t0 = Clock::now();
  const Clock::duration interval = eventbus::REPEAT_REPORT_INTERVAL;
  DeliveryGate gate("T::P (m)", 1);
  enum class Call { Drop, Due, Final };
  struct Row {
    Call call;
    Clock::duration at;
    uint64_t told;
  };
  const Row rows[] = {
      {Call::Due, 0s, 0},                   // nothing dropped yet
      {Call::Drop, 0s, 1},                  // the first, at once
      {Call::Drop, 1s, 0},                  // counted
      {Call::Drop, 2s, 0},                  // counted
      {Call::Due, interval - 1ms, 0},       // not yet an interval since the first
      {Call::Due, interval, 2},             // the two counted
      {Call::Due, interval + 1s, 0},        // nothing left
      {Call::Drop, interval + 1s, 0},       // within an interval of the last report
      {Call::Drop, 2 * interval, 2},        // an interval later: itself and the one before
      {Call::Drop, 2 * interval + 1s, 0},   // counted
      {Call::Final, 2 * interval + 2s, 1},  // an ending takes it at once
      {Call::Final, 2 * interval + 3s, 0},  // and leaves nothing
      {Call::Drop, 3 * interval + 2s, 1},   // alone after a quiet interval
      {Call::Due, 9 * interval, 0},
  };
  uint64_t drops = 0, told = 0;
  for (const Row& row : rows) {
    uint64_t answer = 0;
    switch (row.call) {
      case Call::Drop:
        ++drops;
        answer = gate.Drop(t0 + row.at);
        break;
      case Call::Due:
        answer = gate.DropsDue(t0 + row.at);
        break;
      case Call::Final:
        answer = gate.DropsDue(t0 + row.at, true);
        break;
    }
    EXPECT_EQ(answer, row.told) << std::chrono::duration_cast<std::chrono::milliseconds>(row.at).count();
    told += answer;
  }
  EXPECT_EQ(told, drops);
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
  // The service's reports holding `part`, after the first `skip` of all its reports.
  std::vector<std::string> reports(const std::string& part, size_t skip = 0) {
    std::vector<std::string> found;
    for (const auto& entry : platform::read_event_log()) {
      if (entry.source != "Norvane Event Bus" || entry.id != 120 || entry.strings.empty()) continue;
      if (skip > 0) {
        --skip;
        continue;
      }
      if (entry.strings[0].find(part) != std::string::npos) found.push_back(entry.strings[0]);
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

// A flood of events for a hung plug-in, on the bus's clock moved by the test:
// the first drop is reported at once with its event, later ones in counts at
// most once an interval, and what is left when the plug-in returns or the bus
// stops; the lines stay few however many events come, and their counts add
// up to every drop.
TEST_F(StuckPluginTest, AFloodOfDropsWritesAFewLinesWhoseCountsAddUpToEveryDrop) {
  bustest::add_client("H", "Hang", "hang.so");
  bustest::add_subscription("H", "Hang", "Stuck",
                            {{"Workgroup", "DEFAULT"}, {"Host", "LOCAL"}, {"Application", "HANG"}});
  constexpr int FLOOD = 2000;
  constexpr int STEPS = 20;  // the clock moves and the watch runs this many times in the flood
  constexpr Clock::duration STEP = 10s;
  const char* const COUNTED =
      "Events for the plug-in H::Hang (hang.so) dropped since the last report, each "
      "finding its 1 deliveries held: ";
  for (bool stops : {false, true}) {
    SCOPED_TRACE(stops ? "the bus stops" : "the plug-in returns");
    std::atomic<Clock::rep> ticks{Clock::now().time_since_epoch().count()};
    auto now = [&ticks] { return Clock::time_point(Clock::duration(ticks.load())); };
    const Clock::time_point t0 = now();
    const size_t before = reports("").size();

    HangingClient* hanging = nullptr;
    CEventManager manager;
    manager.SetClock(now);
    manager.SetDeliveryBound(1);
    manager.SetClientFactory([&](const std::string&, const std::string&) -> std::unique_ptr<CEventClient> {
      auto made = std::make_unique<HangingClient>();
      hanging = made.get();
      return made;
    });
    manager.Init();
    ASSERT_NE(hanging, nullptr);
    std::thread held([&manager] {
      eventbus::BusEventRecord record = testsupport::make_bus_record("HANG-X-1");
      manager.PostEvent(&record);
    });
    ASSERT_TRUE(hanging->wait_entered(1));
    for (int i = 0; i < FLOOD; ++i) {
      eventbus::BusEventRecord record = testsupport::make_bus_record("HANG-X-2");
      manager.PostEvent(&record);
      if ((i + 1) % (FLOOD / STEPS) == 0) {
        ticks += std::chrono::duration_cast<Clock::duration>(STEP).count();
        manager.WatchStalls(now());
      }
    }
    EXPECT_EQ(hanging->entered(), 1);
    if (stops) {
      manager.Stop();
      hanging->release();
      held.join();
    } else {
      hanging->release();
      held.join();
      manager.WatchStalls(now());
    }

    auto named = reports("was dropped", before);
    ASSERT_EQ(named.size(), 1u);
    EXPECT_EQ(named[0],
              "The event HANG-X-2 for subscription H::Hang::Stuck was dropped: the plug-in H::Hang (hang.so) "
              "already holds its 1 deliveries.");
    uint64_t told = named.size();
    auto counts = reports(COUNTED, before);
    for (const std::string& text : counts) {
      ASSERT_EQ(text.rfind(COUNTED, 0), 0u) << text;
      told += std::stoull(text.substr(std::strlen(COUNTED)));
    }
    EXPECT_EQ(told, static_cast<uint64_t>(FLOOD));
    // One count an interval of the flood's time, and the one its ending takes.
    const auto span = now() - t0;
    EXPECT_GE(counts.size(), static_cast<size_t>(span / eventbus::REPEAT_REPORT_INTERVAL));
    EXPECT_LE(counts.size(), static_cast<size_t>(span / eventbus::REPEAT_REPORT_INTERVAL) + 1);
    if (!stops) {
      // The last count comes before the word that the plug-in returned.
      auto all = reports("", before);
      ASSERT_GE(all.size(), 2u);
      EXPECT_EQ(all.back(), "The plug-in H::Hang (hang.so) has returned from its stuck deliveries.");
      EXPECT_EQ(all[all.size() - 2].rfind(COUNTED, 0), 0u) << all[all.size() - 2];
    }
    EXPECT_EQ(eventbus::live_envelopes(), 0);
  }
}

}  // namespace
