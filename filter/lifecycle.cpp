// PLACEHOLDER
#include "filter/lifecycle.h"
#include "filter/thread_registry.h"
#include "filter/policy_model.h"
void FilterInit() {}
void FilterTerm() { terminate_thread_ll(); free_policy_root(publish_policy_root(nullptr)); }
void WorkerThread() {}
void LoadCounters() {}
void SaveCounters() {}
void InstallEventSource() {}
