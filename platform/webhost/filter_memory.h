// The memory filters take through AllocMem: a per-connection arena that
// carves allocations out of blocks shared process-wide. A request's memory
// lives until its end; the connection's next request reuses the same blocks,
// and a closed connection's blocks serve the next connections, so they are
// neither freed and faulted in again nor accumulated over a connection.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace webhost {

// A connection whose filters take this much for one request closes after its response.
constexpr size_t CONNECTION_FILTER_MEMORY_BUDGET = 256 * 1024;
// While all connections together hold this much, no connection is kept alive.
constexpr size_t PROCESS_FILTER_MEMORY_BUDGET = 64 * 1024 * 1024;
// Free blocks kept for the next connections; the rest go back to the system.
constexpr size_t KEPT_FREE_FILTER_MEMORY = 16 * 1024 * 1024;
constexpr size_t ARENA_BLOCK_BYTES = 64 * 1024;

class FilterMemoryPool {
 public:
  FilterMemoryPool(size_t processBudget, size_t keptFreeBytes);
  ~FilterMemoryPool();
  FilterMemoryPool(const FilterMemoryPool&) = delete;
  FilterMemoryPool& operator=(const FilterMemoryPool&) = delete;

  // The pool every server connection draws from.
  static FilterMemoryPool& shared();

  // An ARENA_BLOCK_BYTES block, its contents undefined and poisoned for the
  // address sanitizer; nullptr without memory.
  void* take_block();
  void give_back_block(void* block);
  // Bytes held by open connections (their blocks and large allocations).
  void charge(size_t bytes);
  void discharge(size_t bytes);
  size_t held() const;
  size_t kept_free_blocks() const;
  bool over_budget() const { return held() >= processBudget_; }

 private:
  const size_t processBudget_;
  const size_t keptFreeBlocks_;
  mutable std::mutex lock_;
  std::vector<void*> freeBlocks_;
  // Read by every connection at every response: no lock for that, and a
  // cache line of its own, so writes next to it do not slow those reads.
  alignas(64) std::atomic<size_t> held_{0};
};

class ConnectionArena {
 public:
  explicit ConnectionArena(FilterMemoryPool& pool = FilterMemoryPool::shared());
  ~ConnectionArena();  // everything goes back at once
  ConnectionArena(const ConnectionArena&) = delete;
  ConnectionArena& operator=(const ConnectionArena&) = delete;

  // Zeroed, 16-byte aligned memory that lives until end_request(); nullptr
  // without memory.
  void* allocate(size_t size);
  // The request that took the memory handed out so far has ended: its
  // blocks stay with the connection for the next request (poisoned for the
  // address sanitizer until handed out again), its large allocations go.
  void end_request();
  // By the current request.
  size_t bytes_handed_out() const { return handedOut_; }
  // Whether the connection may stay open after its current response.
  bool keep_alive_allowed() const;

 private:
  void release_large();

  FilterMemoryPool& pool_;
  std::vector<void*> blocks_;  // from the pool, kept across the connection's requests
  size_t blocksInUse_ = 0;     // by the current request; the last one is being carved
  std::vector<void*> large_;   // allocations too big for a block
  size_t largeBytes_ = 0;
  size_t used_ = ARENA_BLOCK_BYTES;  // in the block being carved; full while there is none
  size_t handedOut_ = 0;
};

}  // namespace webhost
