// The management side of the refresh handshake with the running filter:
// the event names, opening and closing the update and refresh events, a probe
// that tells whether a filter's events exist, and the wait for the filter's
// answer after asking it to reload. Names and handles live in Globals.
//
//   common::SEN(g);
//   if (common::OUE(g) && common::ORE(g)) answered = common::WFUE(g);
//   common::CGE(g);
#pragma once
#include <atomic>
#include <cstdint>

#include "common/globals.h"
#include "common/service.h"

namespace common {

// How long WFUE waits for the filter's answer; tests lower it.
extern std::atomic<uint32_t> updateEventWaitMs;
constexpr uint32_t UPDATE_EVENT_WAIT_MS = 7000;

// Sets gUpdateEventName and gRefreshEventName ("Global\" on NT above 4).
void SEN(Globals& g);
// One attempt each to open the update (OUE) or refresh (ORE) event; a handle
// still open from an earlier attempt is closed first.
bool OUE(Globals& g);
bool ORE(Globals& g);
// Up to retry + 1 attempts with `pause` ms between them (both held at >= 0);
// leaves both handles closed, also before each retry. True when the last
// attempt opened both events.
bool OpenGlobalEvents(Globals& g, int16_t& retry, int16_t& pause, ServiceClock& clock = system_clock());
// Closes the refresh handle, then the update handle; both become 0.
void CGE(Globals& g);
// Signals the refresh event and waits on the update event for at most
// updateEventWaitMs; True only when the filter answered.
bool WFUE(Globals& g);

}  // namespace common
