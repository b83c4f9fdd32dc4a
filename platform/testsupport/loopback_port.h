// A loopback TCP port for tests that start servers.
#pragma once
#include <cstdint>

namespace testsupport {

// A loopback port that was free a moment ago (prefer port 0 in a binding).
uint16_t free_loopback_port();

}  // namespace testsupport
