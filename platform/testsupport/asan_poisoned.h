// Whether memory handed back for reuse is fenced off: under the address
// sanitizer, a byte's poisoning; without it there is nothing to ask.
#pragma once
#include <sanitizer/asan_interface.h>

namespace testsupport {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool ASAN_ACTIVE = true;
inline bool asan_poisoned(const void* address) { return __asan_address_is_poisoned(address) != 0; }
#else
constexpr bool ASAN_ACTIVE = false;
inline bool asan_poisoned(const void*) { return false; }
#endif

}  // namespace testsupport
