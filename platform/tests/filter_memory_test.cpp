// The filters' per-connection memory: zeroed, aligned, alive until the arena
// goes, its blocks reused by later connections, and the budgets it answers.
#include "platform/webhost/filter_memory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>

namespace {

using webhost::ARENA_BLOCK_BYTES;
using webhost::ConnectionArena;
using webhost::FilterMemoryPool;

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
  }
  EXPECT_TRUE(small.keep_alive_allowed());
}

}  // namespace
