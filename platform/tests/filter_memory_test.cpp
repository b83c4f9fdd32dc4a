// The filters' per-connection memory: zeroed, aligned, alive until its
// request ends, its blocks reused by the connection's next requests and by
// later connections, and the budgets it answers.
#include "platform/webhost/filter_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

#include "platform/testsupport/asan_poisoned.h"

namespace {

using webhost::ARENA_BLOCK_BYTES;
using webhost::ConnectionArena;
using webhost::FilterMemoryPool;
using testsupport::asan_poisoned;

TEST(ConnectionArena, HandsOutZeroedAlignedDisjointMemoryOfEverySize) {
  FilterMemoryPool pool(64u << 20, 1u << 20);
  ConnectionArena arena(pool);
  struct Piece {
    char* at;
    size_t size;
  };
  std::vector<Piece> pieces;
  for (size_t size : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{1200}, ARENA_BLOCK_BYTES / 4,
                      ARENA_BLOCK_BYTES / 4 + 1, ARENA_BLOCK_BYTES, 3 * ARENA_BLOCK_BYTES}) {
    auto* memory = static_cast<char*>(arena.allocate(size));
    ASSERT_NE(memory, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(memory) % 16, 0u) << size;
    for (size_t i = 0; i < size; ++i) ASSERT_EQ(memory[i], 0) << size << " at " << i;
    pieces.push_back({memory, size});
  }
  // Written over in turn, no piece changes another.
  for (size_t i = 0; i < pieces.size(); ++i)
    std::memset(pieces[i].at, static_cast<int>('a' + i), pieces[i].size);
  for (size_t i = 0; i < pieces.size(); ++i) {
    for (size_t b = 0; b < pieces[i].size; ++b) ASSERT_EQ(pieces[i].at[b], static_cast<char>('a' + i));
  }
}

TEST(ConnectionArena, BlocksOfAClosedConnectionServeTheNextOnesAndAreZeroedAgain) {
  FilterMemoryPool pool(64u << 20, 4 * ARENA_BLOCK_BYTES);
  std::set<void*> firstBlocks;
  {
    ConnectionArena arena(pool);
    for (int i = 0; i < 100; ++i) {
      auto* memory = static_cast<char*>(arena.allocate(1500));
      std::memset(memory, 'x', 1500);
      firstBlocks.insert(memory);
    }
    EXPECT_EQ(pool.held(), 3 * ARENA_BLOCK_BYTES);  // 100 x 1504 bytes
  }
  EXPECT_EQ(pool.held(), 0u);
  EXPECT_EQ(pool.kept_free_blocks(), 3u);
  ConnectionArena next(pool);
  auto* memory = static_cast<char*>(next.allocate(1500));
  EXPECT_EQ(pool.kept_free_blocks(), 2u);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(memory[i], 0);
}

TEST(ConnectionArena, AnEndedRequestsBlocksServeTheNextRequestsZeroedWithoutGrowing) {
  FilterMemoryPool pool(64u << 20, 0);
  ConnectionArena arena(pool);
  std::vector<char*> previous;
  for (int request = 0; request < 50; ++request) {
    // Nothing of the ended request is addressable between the requests.
    for (char* piece : previous) {
      EXPECT_TRUE(!testsupport::ASAN_ACTIVE || (asan_poisoned(piece) && asan_poisoned(piece + 1499)));
    }
    previous.clear();
    std::set<void*> live;
    for (int i = 0; i < 100; ++i) {
      auto* memory = static_cast<char*>(arena.allocate(1500));
      ASSERT_NE(memory, nullptr);
      for (int b = 0; b < 1500; ++b) ASSERT_EQ(memory[b], 0) << "request " << request << " piece " << i;
      // Past the piece, the rest of its block is not handed out yet.
      EXPECT_TRUE(!testsupport::ASAN_ACTIVE || asan_poisoned(memory + 1504));
      std::memset(memory, 'a' + request % 26, 1500);
      EXPECT_TRUE(live.insert(memory).second);
      previous.push_back(memory);
    }
    auto* large = static_cast<char*>(arena.allocate(ARENA_BLOCK_BYTES));
    std::memset(large, 'x', ARENA_BLOCK_BYTES);
    EXPECT_EQ(pool.held(), 4 * ARENA_BLOCK_BYTES) << request;  // 100 x 1504 bytes in 3 blocks, 1 large
    // No piece was handed out twice within the request.
    for (char* piece : previous) ASSERT_EQ(piece[1499], static_cast<char>('a' + request % 26));
    arena.end_request();
    EXPECT_EQ(arena.bytes_handed_out(), 0u);
    EXPECT_EQ(pool.held(), 3 * ARENA_BLOCK_BYTES) << request;  // the blocks stay, the large one went
  }
}

TEST(ConnectionArena, ThePoolKeepsNoMoreFreeBlocksThanItsLimit) {
  FilterMemoryPool pool(64u << 20, 2 * ARENA_BLOCK_BYTES);
  {
    ConnectionArena arena(pool);
    for (int i = 0; i < 5; ++i) arena.allocate(ARENA_BLOCK_BYTES / 4);
  }
  EXPECT_EQ(pool.kept_free_blocks(), 2u);
}

TEST(ConnectionArena, KeepAliveEndsAtTheConnectionBudgetAndWhileTheProcessIsOverItsOwn) {
  FilterMemoryPool pool(8 * ARENA_BLOCK_BYTES, 0);
  ConnectionArena small(pool);
  small.allocate(100);
  EXPECT_TRUE(small.keep_alive_allowed());
  {
    ConnectionArena large(pool);
    while (large.bytes_handed_out() < webhost::CONNECTION_FILTER_MEMORY_BUDGET - 4096) {
      large.allocate(4096);
    }
    EXPECT_TRUE(large.keep_alive_allowed());
    large.allocate(4096);
    EXPECT_FALSE(large.keep_alive_allowed());
    large.allocate(4 * ARENA_BLOCK_BYTES);  // the process is now over its budget
    EXPECT_FALSE(small.keep_alive_allowed());
    // The budget is one request's: the next request starts below it.
    large.end_request();
    EXPECT_TRUE(large.keep_alive_allowed());
    EXPECT_TRUE(small.keep_alive_allowed());
  }
  EXPECT_TRUE(small.keep_alive_allowed());
}

}  // namespace
