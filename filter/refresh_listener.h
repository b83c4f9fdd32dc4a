// Reload on the refresh event, answered on the update event.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>

#include "platform/security.h"
#include "platform/windows_types.h"

void RefreshListenerThread();
// What the listener runs on each refresh: LoadPolicies, unless the policy
// files are as they were at the last load it made (then nothing is published).
void reload_changed_policies();
void close_refresh_events();
int IsNt5OrLater();
// Copies (guarded heap) of the process user's SID and of the world SID;
// NULL when they cannot be had.
PSID GetProcessUserSid();
PSID GetWorldSid();

// The listener's loop around `reload` (LoadPolicies in the filter; tests pass
// a slow or counting one). Returns when its thread is asked to stop.
void run_refresh_listener(const std::function<void()>& reload);

// Event names by the platform rule ("Global\" from Windows 2000 on).
const char* refresh_event_name();
const char* update_event_name();

// Pause before another attempt when an event cannot be created, and the
// slice of each wait on the refresh event (stop requests are seen between
// slices). Tests shorten the pause.
extern std::atomic<uint32_t> refreshEventRetryMs;
constexpr uint32_t REFRESH_WAIT_SLICE_MS = 200;

// Event-log id (source "Veyrguard"): the refresh events could not be created
// or waited on; reported once per run of failures.
constexpr DWORD EVENT_REFRESH_EVENTS_FAILED = 0xC0000030;
