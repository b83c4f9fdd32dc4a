// Starting the program a central policy names: detached, in its own
// session, with clean signals and no inherited descriptors; ended children
// are reaped without waiting.
#pragma once
#include <sys/types.h>

#include <string>
#include <vector>

namespace eventbus {

// False when the program cannot be started (as when it does not exist).
bool start_detached(const std::vector<std::string>& argv, pid_t& pid);
// Reaps those of `children` that have ended and drops them from the list.
void reap_children(std::vector<pid_t>& children);

}  // namespace eventbus
