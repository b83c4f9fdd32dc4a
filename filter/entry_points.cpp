// The library's three entry points (the exported wrappers live in exports.cpp).
#include "filter/entry_points.h"

#include <cstring>

#include "filter/dispatch.h"
#include "filter/lifecycle.h"
#include "filter/refresh_listener.h"

// Answers the server's version query, passes notifications on to the dispatcher, and ties the
// filter's setup and teardown to library load and unload.
BOOL FilterGetVersion(HTTP_FILTER_VERSION* version) {
  version->dwFilterVersion = HTTP_FILTER_REVISION;
  std::strncpy(version->lpszFilterDesc, FILTER_DESCRIPTION, SF_MAX_FILTER_DESC_LEN - 1);
  // strncpy adds no terminator when the description fills the limit, so the last byte is set here.
  version->lpszFilterDesc[SF_MAX_FILTER_DESC_LEN - 1] = '\0';
  version->dwFlags = FILTER_FLAGS;
  return TRUE;
}

DWORD FilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification) {
  return dispatch_notification(pfc, notificationType, notification);
}

BOOL FilterDllMain(void*, DWORD reason, void*) {
  if (reason == DLL_PROCESS_ATTACH) {
    FilterInit();
  } else if (reason == DLL_PROCESS_DETACH) {
    FilterTerm();
    close_refresh_events();
  }
  return TRUE;
}
