// The event client library: carries filter event records to the event bus
// over its local socket, one frame per record (platform/event_bus_frame.h).
//
// The filter's 5884-byte record becomes the bus's 5676-byte BusEventRecord:
//   filter bytes 0..933 (name .. product)      -> bus bytes 0..933, unchanged
//   filter 966, char[16]  version              -> bus 934, char[16]
//   (nothing)                                  -> bus 950, char[16], left empty
//   filter 1110, char[64] reference id         -> bus 966, char[128], zero-padded
//   filter 1302, 16 x 286 pairs                -> bus 1094, 16 x 286
//   filter 5880, int32 pair count              -> bus 5672, int32
// Filter bytes not named here are reserved and not carried.
#pragma once
#include "platform/windows_types.h"

constexpr DWORD FILTER_EVENT_RECORD_SIZE = 5884;

extern "C" {
BOOL EventClientInit();
// Sends one 5884-byte filter event record. Thread-safe; done with the record
// when it returns. FALSE at once when no event bus is listening.
BOOL WriteBusA(const void* record);
}
