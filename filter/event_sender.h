// The one long-lived thread that hands violation records to the event client
// library, fed through a bounded queue so that a request never waits for the
// bus and a flood of blocked requests never starts a thread per event.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "filter/event_record.h"
#include "platform/windows_types.h"

constexpr size_t EVENT_QUEUE_CAPACITY = 256;
// Event-log entry counting the events a full queue dropped.
constexpr DWORD EVENT_EVENTS_DROPPED = 0xC0000041;

// Least pause between two event-log entries about dropped events (tests shorten it).
extern std::atomic<uint32_t> droppedEventsLogIntervalMs;

// Takes the record (from the guarded heap) for sending, in order, by the
// sender thread, which starts on first use. A full queue drops this newest
// record and counts it; false then, and the record is freed.
bool queue_event(FilterEventRecord* record);

// The sender thread's body: sends queued records one at a time until a stop
// is requested, then sends what is left and ends.
void BusSendThread();

// Events dropped since load (for tests and diagnostics).
uint64_t dropped_event_count();
// Test seam: while held, the sender takes no record and logs no drop (a stop still drains
// and logs).
void hold_event_sender(bool held);
// Test seam: what hands one record to the bus; nullptr restores WriteBusA. Tests collect the
// records in memory so that no socket deadline decides what arrives.
using EventSendFunction = BOOL (*)(const void* record);
void set_event_send_function(EventSendFunction send);
