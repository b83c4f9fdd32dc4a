// The refresh handshake seen from the management side, over the named events
// that the filter creates.
#include "common/global_events.h"

#include <algorithm>
#include <string>

#include "common/system_api.h"
#include "platform/dispatch/raise.h"
#include "platform/named_event.h"
#include "platform/version.h"

namespace common {

std::atomic<uint32_t> updateEventWaitMs{UPDATE_EVENT_WAIT_MS};

namespace {

constexpr const char* UPDATE_NAME = "VEYRGUARD_UPDATE";
constexpr const char* REFRESH_NAME = "VEYRGUARD_REFRESH";

void close_handle(Globals& g, HANDLE& handle) {
  if (handle == nullptr) return;
  if (!CloseHandle(handle)) g.log("CGE:err" + GetErrorMsg(g, GetLastError()));
  handle = nullptr;
}

// One open of an event into `handle`, with the labels of OUE or ORE.
bool open_event(Globals& g, HANDLE& handle, const std::string& name, const std::string& label,
                const std::string& zeroLabel) {
  g.log(label + ":enter");
  bool opened = false;
  dispatch::DispatchError error = dispatch::attempt([&] {
    // A handle kept from an earlier, half-successful attempt would leak and
    // keep the event alive after its filter has gone.
    if (handle != nullptr) {
      CloseHandle(handle);
      handle = nullptr;
    }
    handle = OpenEventA(EVENT_ALL_ACCESS, TRUE, name.c_str());
    opened = handle != nullptr;
    if (!opened) g.log(label + ":" + zeroLabel + ":err:" + std::to_string(GetLastError()) + " - " + name);
    g.log(label + (opened ? ":ok" : ":failed"));
  });
  if (error) {
    g.log(label + ":err" + error.description);
    return false;
  }
  return opened;
}

}  // namespace

void SEN(Globals& g) {
  g.log("SEN:enter");
  g.gUpdateEventName = UPDATE_NAME;
  g.gRefreshEventName = REFRESH_NAME;
  dispatch::DispatchError error = dispatch::attempt([&] {
    OSVERSIONINFOA info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (GetVersionExA(&info) && info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.dwMajorVersion > 4) {
      g.gUpdateEventName = std::string("Global\\") + UPDATE_NAME;
      g.gRefreshEventName = std::string("Global\\") + REFRESH_NAME;
    }
  });
  if (error) {
    g.log("SEN:exit:failed:" + error.description);
    g.gUpdateEventName = UPDATE_NAME;
    g.gRefreshEventName = REFRESH_NAME;
    return;
  }
  g.log("SEN:exit:ok");
}

bool OUE(Globals& g) { return open_event(g, g.gUpdateEvent, g.gUpdateEventName, "OUE", "UE0"); }

bool ORE(Globals& g) { return open_event(g, g.gRefreshEvent, g.gRefreshEventName, "ORE", "RE0"); }

bool OpenGlobalEvents(Globals& g, int16_t& retry, int16_t& pause, ServiceClock& clock) {
  // A negative count or pause would mean no attempt or a near-endless sleep.
  retry = std::max<int16_t>(retry, 0);
  pause = std::max<int16_t>(pause, 0);
  bool opened = false;
  for (int attempt = 0;; ++attempt) {
    bool update = OUE(g);
    bool refresh = ORE(g);
    opened = update && refresh;
    if (opened || attempt >= retry) break;
    CGE(g);
    clock.sleep(static_cast<uint32_t>(pause));
  }
  CGE(g);
  return opened;
}

void CGE(Globals& g) {
  dispatch::DispatchError error = dispatch::attempt([&] {
    close_handle(g, g.gRefreshEvent);
    close_handle(g, g.gUpdateEvent);
  });
  if (error) g.log("CGE:err" + error.description);
}

bool WFUE(Globals& g) {
  bool answered = false;
  dispatch::DispatchError error = dispatch::attempt([&] {
    answered =
        SignalObjectAndWait(g.gRefreshEvent, g.gUpdateEvent, updateEventWaitMs.load(), TRUE) == WAIT_OBJECT_0;
  });
  if (error) {
    g.log("WFUE:err" + error.description);
    return false;
  }
  return answered;
}

}  // namespace common
