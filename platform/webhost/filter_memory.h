// The memory filters take through AllocMem: a per-connection arena that
// carves allocations out of blocks shared process-wide, so blocks are reused
// across requests and connections instead of being freed and faulted in again.
#pragma once
#include <atomic>
#include <cstddef>
#include <mutex>
#include <vector>

namespace webhost {

// A connection whose filters hold this much closes after its current response.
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

  // An ARENA_BLOCK_BYTES block, its contents undefined; nullptr without memory.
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
  // Read by every connection at every response: no lock for that.
  std::atomic<size_t> held_{0};
};

class ConnectionArena {
 public:
  explicit ConnectionArena(FilterMemoryPool& pool = FilterMemoryPool::shared());
  ~ConnectionArena();  // everything handed out goes back at once
  ConnectionArena(const ConnectionArena&) = delete;
  ConnectionArena& operator=(const ConnectionArena&) = delete;

  // Zeroed, 16-byte aligned memory that lives as long as the arena; nullptr
  // without memory.
  void* allocate(size_t size);
  size_t bytes_handed_out() const { return handedOut_; }
  // Whether the connection may stay open after its current response.
  bool keep_alive_allowed() const;

 private:
  FilterMemoryPool& pool_;
  std::vector<void*> blocks_;  // from the pool
  std::vector<void*> large_;   // allocations too big for a block
  size_t largeBytes_ = 0;
  size_t used_ = ARENA_BLOCK_BYTES;  // in the last block; full while there is none
  size_t handedOut_ = 0;
};

}  // namespace webhost
