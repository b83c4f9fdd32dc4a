// PLACEHOLDER
#include "filter/policy_loader.h"
std::atomic<uint32_t> deferredFreeDelayMs{30000};
void LoadPolicies() {}
WebPolicy* LoadWebFile(const char*, UrlPolicy*, PolicyRoot*) { return nullptr; }
int LoadPolicyFile(UrlPolicy*, const char*, UrlPolicy*, PolicyRoot*) { return 1; }
void DeferredFreeThread(PolicyRoot*) {}
