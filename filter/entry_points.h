// What the exported entry points do; tests call these directly.
#pragma once
#include "platform/isapi.h"

BOOL FilterGetVersion(HTTP_FILTER_VERSION* version);
DWORD FilterProc(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification);
BOOL FilterDllMain(void* instance, DWORD reason, void* reserved);
