// Per-connection arenas for the filters' AllocMem memory over a process-wide
// pool of blocks, with the per-request and process-wide budgets.
#include "platform/webhost/filter_memory.h"

#include <sanitizer/asan_interface.h>

#include <cstdlib>
#include <cstring>

namespace webhost {

namespace {
constexpr size_t ALIGNMENT = 16;
// Larger requests get their own allocation so a block is not mostly wasted.
constexpr size_t LARGEST_FROM_BLOCK = ARENA_BLOCK_BYTES / 4;
}  // namespace

FilterMemoryPool::FilterMemoryPool(size_t processBudget, size_t keptFreeBytes)
    : processBudget_(processBudget), keptFreeBlocks_(keptFreeBytes / ARENA_BLOCK_BYTES) {}

FilterMemoryPool::~FilterMemoryPool() {
  for (void* block : freeBlocks_) {
    ASAN_UNPOISON_MEMORY_REGION(block, ARENA_BLOCK_BYTES);
    std::free(block);
  }
}

FilterMemoryPool& FilterMemoryPool::shared() {
  // Never destroyed: connection threads may still give blocks back at exit.
  static auto* pool = new FilterMemoryPool(PROCESS_FILTER_MEMORY_BUDGET, KEPT_FREE_FILTER_MEMORY);
  return *pool;
}

void* FilterMemoryPool::take_block() {
  {
    std::lock_guard guard(lock_);
    if (!freeBlocks_.empty()) {
      void* block = freeBlocks_.back();
      freeBlocks_.pop_back();
      return block;
    }
  }
  // Only what an arena hands out of the block becomes addressable.
  void* block = std::aligned_alloc(ALIGNMENT, ARENA_BLOCK_BYTES);
  if (block != nullptr) ASAN_POISON_MEMORY_REGION(block, ARENA_BLOCK_BYTES);
  return block;
}

void FilterMemoryPool::give_back_block(void* block) {
  ASAN_POISON_MEMORY_REGION(block, ARENA_BLOCK_BYTES);
  {
    std::lock_guard guard(lock_);
    if (freeBlocks_.size() < keptFreeBlocks_) {
      freeBlocks_.push_back(block);
      return;
    }
  }
  ASAN_UNPOISON_MEMORY_REGION(block, ARENA_BLOCK_BYTES);
  std::free(block);
}

void FilterMemoryPool::charge(size_t bytes) { held_.fetch_add(bytes, std::memory_order_relaxed); }

void FilterMemoryPool::discharge(size_t bytes) { held_.fetch_sub(bytes, std::memory_order_relaxed); }

size_t FilterMemoryPool::held() const { return held_.load(std::memory_order_relaxed); }

size_t FilterMemoryPool::kept_free_blocks() const {
  std::lock_guard guard(lock_);
  return freeBlocks_.size();
}

ConnectionArena::ConnectionArena(FilterMemoryPool& pool) : pool_(pool) {}

ConnectionArena::~ConnectionArena() {
  release_large();
  for (void* block : blocks_) pool_.give_back_block(block);
  pool_.discharge(blocks_.size() * ARENA_BLOCK_BYTES);
}

void ConnectionArena::release_large() {
  // Most requests take no large allocation: the shared count is not touched then.
  if (large_.empty()) return;
  for (void* allocation : large_) std::free(allocation);
  large_.clear();
  pool_.discharge(largeBytes_);
  largeBytes_ = 0;
}

void ConnectionArena::end_request() {
  // Only the blocks this request carved were unpoisoned.
  for (size_t i = 0; i < blocksInUse_; ++i) ASAN_POISON_MEMORY_REGION(blocks_[i], ARENA_BLOCK_BYTES);
  release_large();
  blocksInUse_ = 0;
  used_ = ARENA_BLOCK_BYTES;
  handedOut_ = 0;
}

void* ConnectionArena::allocate(size_t size) {
  if (size == 0) size = 1;
  size_t rounded = (size + ALIGNMENT - 1) & ~(ALIGNMENT - 1);
  if (rounded < size) return nullptr;  // wrapped
  void* memory = nullptr;
  if (rounded > LARGEST_FROM_BLOCK) {
    memory = std::calloc(rounded, 1);
    if (memory == nullptr) return nullptr;
    large_.push_back(memory);
    largeBytes_ += rounded;
    pool_.charge(rounded);
  } else {
    if (ARENA_BLOCK_BYTES - used_ < rounded) {
      if (blocksInUse_ == blocks_.size()) {
        void* block = pool_.take_block();
        if (block == nullptr) return nullptr;
        blocks_.push_back(block);
        pool_.charge(ARENA_BLOCK_BYTES);
      }
      ++blocksInUse_;
      used_ = 0;
    }
    memory = static_cast<char*>(blocks_[blocksInUse_ - 1]) + used_;
    used_ += rounded;
    ASAN_UNPOISON_MEMORY_REGION(memory, size);
    std::memset(memory, 0, size);
  }
  handedOut_ += rounded;
  return memory;
}

bool ConnectionArena::keep_alive_allowed() const {
  return handedOut_ < CONNECTION_FILTER_MEMORY_BUDGET && !pool_.over_budget();
}

}  // namespace webhost
