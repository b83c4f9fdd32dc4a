// Builds a policy tree from the policy file set and replaces the tree in use.
#pragma once
#include <cstdint>

#include "filter/policy_model.h"

void LoadPolicies();
WebPolicy* LoadWebFile(const char* fileName, UrlPolicy* global, PolicyRoot* root);
int LoadPolicyFile(UrlPolicy* policy, const char* fileName, UrlPolicy* parent, PolicyRoot* root);
void DeferredFreeThread(PolicyRoot* oldRoot);

// Grace period before a replaced tree may be freed (tests shorten it).
extern std::atomic<uint32_t> deferredFreeDelayMs;
