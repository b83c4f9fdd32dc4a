// The exports the web server looks up after loading the library.
#include "filter/entry_points.h"

#define FILTER_EXPORT extern "C" __attribute__((visibility("default")))

FILTER_EXPORT BOOL GetFilterVersion(HTTP_FILTER_VERSION* version) { return FilterGetVersion(version); }

FILTER_EXPORT DWORD HttpFilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification) {
  return FilterProc(pfc, notificationType, notification);
}

FILTER_EXPORT BOOL DllMain(void* instance, DWORD reason, void* reserved) {
  return FilterDllMain(instance, reason, reserved);
}
