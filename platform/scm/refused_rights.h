// A test switch of the SCM stand-in: service rights refused to every caller,
// kept per service as <sysroot>/scm/refused/<lower-case name>, the refused
// rights' names one a line (start, stop, change-config, query-config,
// query-status, enumerate-dependents, pause-continue, interrogate,
// user-defined-control, delete). OpenServiceA asking for any of them fails
// with 5.
#pragma once
#include <string_view>

#include "platform/windows_types.h"

namespace platform::scm {

// The rights refused for the service; a name the switch does not know
// refuses every right, so that a slip never grants what was meant to be held.
DWORD refused_rights(std::string_view service);
// Writes the service's list (0 removes it); false when it cannot be written.
bool set_refused_rights(std::string_view service, DWORD rights);

}  // namespace platform::scm
