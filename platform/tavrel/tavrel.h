// The event client library: carries filter event records to the event bus.
#pragma once
#include "platform/windows_types.h"

extern "C" {
BOOL EventClientInit();
// Sends one 5884-byte filter event record; returns at once with FALSE when
// no event bus is listening.
BOOL WriteBusA(const void* record);
}
