// The filter's own heap: every block comes zeroed (unless asked for without),
// its size rounded up to a multiple of 4. A failed allocation is logged to the
// event log and returns NULL; callers cope. Safe from any thread.
#pragma once
#include <cstddef>

#include "platform/windows_types.h"

void* smalloc(size_t size);
// The same without the zeroing, for a buffer its caller writes before it
// reads it (a decoded copy): clearing it first would touch every byte twice.
void* smalloc_unzeroed(size_t size);
void sfree(void* block);

// Like sfree, for a request's buffers: a block of at least LARGE_BLOCK_BYTES
// is kept for the next request of about its size (up to KEPT_LARGE_BLOCKS of
// them, KEPT_LARGE_BYTES in all), so a large body does not fault in fresh
// pages every time. smalloc hands kept blocks out again, cleared.
void sfree_for_reuse(void* block);
constexpr size_t LARGE_BLOCK_BYTES = 64 * 1024;
constexpr size_t KEPT_LARGE_BLOCKS = 8;
constexpr size_t KEPT_LARGE_BYTES = 16 * 1024 * 1024;
// Gives every kept block back to the system (at unload).
void release_kept_blocks();
size_t kept_block_bytes();

// One error entry in the event log under the source "Veyrguard".
void ReportEventLog(DWORD eventId, const char* format, ...) __attribute__((format(printf, 2, 3)));

constexpr DWORD EVENT_SMALLOC_FAILED = 0xC0000001;
constexpr DWORD EVENT_SFREE_FAILED = 0xC0000002;

// Test seam: the next `count` allocations succeed, then every one fails until
// reset with a negative count.
void smalloc_fail_after(long count);
