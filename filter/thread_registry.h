// Every thread the filter starts is registered here so that unloading can
// stop them all. Threads are never killed: stopping asks each one to end
// (its sleeps and waits wake at once) and joins it.
#pragma once
#include <cstdint>
#include <functional>

struct FilterThread;
using ThreadHandle = FilterThread*;

void add_thread_ll(ThreadHandle handle, uint32_t threadId);
// Called by a thread with its own id as its last action.
void del_thread_ll(uint32_t threadId);
// Asks every registered thread to stop, joins it and empties the registry.
void terminate_thread_ll();

// Starts `body` on a new thread that is registered before it runs; once
// started, the body runs even if unloading stops the thread at once. False
// when the thread could not be started: the body never runs. `onStop`, when
// given, runs on the stopping thread right after the stop is requested, so a
// body waiting on its own condition can be woken.
bool start_registered_thread(std::function<void()> body, std::function<void()> onStop = {});

uint32_t GetCurrentThreadId();
// Sleeps up to `ms`; false when the thread was asked to stop.
bool thread_sleep(uint32_t ms);
bool thread_stop_requested();
// Number of registered threads (for tests and diagnostics).
size_t registered_thread_count();
