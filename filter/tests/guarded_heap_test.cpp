// The guarded heap and the thread registry.
#include "filter/guarded_heap.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "filter/thread_registry.h"
#include "platform/event_log.h"
#include "platform/testsupport/temp_sysroot.h"

namespace {

// Armed only in the exit test's child: lets its lingering thread go on once
// every static of the program has been destroyed.
std::atomic<bool> lingerArmed{false};
std::atomic<bool> lingerProceed{false};

__attribute__((destructor)) void let_the_lingering_thread_go() {
  if (!lingerArmed.load()) return;
  lingerProceed = true;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // time to touch what is gone
}

using GuardedHeapTest = testsupport::SysrootTest;

TEST_F(GuardedHeapTest, BlocksComeZeroedAndRoundedUp) {
  for (size_t size : {0u, 1u, 5u, 8u, 1023u}) {
    auto* block = static_cast<unsigned char*>(smalloc(size));
    ASSERT_NE(block, nullptr) << size;
    size_t rounded = (size + 3) / 4 * 4;
    for (size_t i = 0; i < rounded; ++i) EXPECT_EQ(block[i], 0) << size << " at " << i;
    std::memset(block, 0xAB, rounded);  // the whole rounded size is ours (ASan checks)
    sfree(block);
  }
}

// A large request buffer released for reuse serves the next request of
// about its size, zeroed again; a much smaller request, an injected failure
// and the bounds on what is kept all still hold; a plain release keeps nothing.
TEST_F(GuardedHeapTest, LargeRequestBuffersAreReusedZeroedWithinTheirBounds) {
  release_kept_blocks();
  const size_t size = 256 * 1024;
  auto* first = static_cast<unsigned char*>(smalloc(size));
  ASSERT_NE(first, nullptr);
  std::memset(first, 0xAB, size);
  sfree_for_reuse(first);
  EXPECT_GE(kept_block_bytes(), size);

  // Far smaller: not served from the kept block.
  auto* small = static_cast<unsigned char*>(smalloc(LARGE_BLOCK_BYTES));
  EXPECT_NE(small, first);
  sfree(small);

  smalloc_fail_after(0);
  EXPECT_EQ(smalloc(size - 100), nullptr);
  smalloc_fail_after(-1);

  auto* again = static_cast<unsigned char*>(smalloc(size - 100));
  ASSERT_EQ(again, first);
  for (size_t i = 0; i < size - 100; ++i) ASSERT_EQ(again[i], 0) << i;
  sfree(again);
  EXPECT_EQ(kept_block_bytes(), 0u);  // a plain release keeps nothing

  // Never more than the bounds, whatever is released.
  void* blocks[KEPT_LARGE_BLOCKS + 2];
  for (void*& block : blocks) block = smalloc(KEPT_LARGE_BYTES / KEPT_LARGE_BLOCKS);
  for (void* block : blocks) sfree_for_reuse(block);
  EXPECT_LE(kept_block_bytes(), KEPT_LARGE_BYTES);
  release_kept_blocks();
  EXPECT_EQ(kept_block_bytes(), 0u);
}

TEST_F(GuardedHeapTest, FreeingNullDoesNothingAndLogsNothing) {
  sfree(nullptr);
  EXPECT_TRUE(platform::read_event_log().empty());
}

TEST_F(GuardedHeapTest, FailedAllocationReturnsNullAndIsLogged) {
  smalloc_fail_after(0);
  void* block = smalloc(10);
  smalloc_fail_after(-1);
  EXPECT_EQ(block, nullptr);
  auto entries = platform::read_event_log();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].source, "Veyrguard");
  EXPECT_EQ(entries[0].type, EVENTLOG_ERROR_TYPE);
  EXPECT_EQ(entries[0].id, EVENT_SMALLOC_FAILED);
  EXPECT_EQ(entries[0].data, "12");  // the aligned size
}

class ThreadRegistryTest : public ::testing::Test {
 protected:
  void TearDown() override { terminate_thread_ll(); }
};

TEST_F(ThreadRegistryTest, RegisteringAnIdTwiceKeepsOneNodeAndUnknownIdsAreIgnored) {
  add_thread_ll(nullptr, 900001);
  add_thread_ll(nullptr, 900001);
  EXPECT_EQ(registered_thread_count(), 1u);
  del_thread_ll(424242);
  EXPECT_EQ(registered_thread_count(), 1u);
  del_thread_ll(900001);
  EXPECT_EQ(registered_thread_count(), 0u);
}

TEST_F(ThreadRegistryTest, TerminateStopsSleepingThreadsAndEmptiesTheRegistry) {
  std::atomic<int> started{0};
  std::atomic<int> woke{0};
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(start_registered_thread([&started, &woke] {
      started.fetch_add(1);
      // Would sleep an hour; a stop request must wake it at once.
      if (!thread_sleep(3600 * 1000)) woke.fetch_add(1);
    }));
  }
  while (started.load() < 3) thread_sleep(1);
  EXPECT_EQ(registered_thread_count(), 3u);
  terminate_thread_ll();
  EXPECT_EQ(woke.load(), 3);
  EXPECT_EQ(registered_thread_count(), 0u);
  terminate_thread_ll();  // an empty registry: returns with the lock free
  EXPECT_EQ(registered_thread_count(), 0u);
}

TEST_F(ThreadRegistryTest, FinishedThreadsUnregisterThemselves) {
  std::atomic<int> ran{0};
  for (int i = 0; i < 20; ++i) ASSERT_TRUE(start_registered_thread([&ran] { ran.fetch_add(1); }));
  for (int i = 0; i < 12000 && registered_thread_count() != 0; ++i) thread_sleep(5);  // up to a minute
  EXPECT_EQ(ran.load(), 20);
  EXPECT_EQ(registered_thread_count(), 0u);
}

TEST_F(ThreadRegistryTest, AThreadSeesItselfRegisteredWhenItRuns) {
  std::atomic<size_t> seen{0};
  ASSERT_TRUE(start_registered_thread([&seen] { seen = registered_thread_count(); }));
  for (int i = 0; i < 12000 && registered_thread_count() != 0; ++i) thread_sleep(5);  // up to a minute
  EXPECT_EQ(seen.load(), 1u);
}

// A program that exits while one of its threads still runs (the library was
// never detached): the thread is stopped and joined before the registry's
// statics are destroyed, so it never writes to freed memory.
TEST(ThreadRegistryAtExit, AProgramExitingWithoutDetachStopsItsThreadsBeforeItsStaticsGo) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // A finished thread gives the list of parked threads memory of its own.
        start_registered_thread([] {});
        while (registered_thread_count() != 0) thread_sleep(1);
        lingerArmed = true;
        start_registered_thread([] {
          while (!lingerProceed.load() && thread_sleep(1)) {
          }
        });
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
