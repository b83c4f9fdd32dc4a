// The dispatcher behind HttpFilterProc.
#pragma once
#include "platform/isapi.h"

// Declares the call that FilterProc forwards each notification to, along with the flags and
// description that FilterGetVersion reports.
DWORD dispatch_notification(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification);

constexpr DWORD FILTER_FLAGS = SF_NOTIFY_ORDER_HIGH | SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_PREPROC_HEADERS |
                               SF_NOTIFY_URL_MAP | SF_NOTIFY_END_OF_REQUEST | SF_NOTIFY_NONSECURE_PORT |
                               SF_NOTIFY_SECURE_PORT;
// Stops the build if the combined mask ever changes.
static_assert(FILTER_FLAGS == 0x8D083);
constexpr const char* FILTER_DESCRIPTION = "Veyrguard v 2.0";
