// Replaced policy trees wait on one list for their release: one release
// thread frees each once its grace period is over and no request holds it.
#pragma once
#include <cstddef>

#include "filter/policy_model.h"

// Replaced trees kept at most; past this, trees that no request holds are
// freed before their grace is over, and a reload waits for one to go.
constexpr size_t MAX_RETIRED_TREES = 16;

// Hands a replaced tree over for release; false when no release thread
// could be started (the tree then stays in memory).
bool retire_policy_root(PolicyRoot* root);
// The release thread's procedure: ends when the list is empty or at unload.
void DeferredFreeThread();
size_t retired_policy_root_count();
