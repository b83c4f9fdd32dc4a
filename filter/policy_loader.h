// Builds a policy tree from the policy file set and replaces the tree in use.
#pragma once
#include <cstdint>

#include "filter/policy_model.h"
#include "platform/windows_types.h"

void LoadPolicies();
WebPolicy* LoadWebFile(const char* fileName, UrlPolicy* global, PolicyRoot* root);
int LoadPolicyFile(UrlPolicy* policy, const char* fileName, UrlPolicy* parent, PolicyRoot* root);

// Event-log ids of the loader (source "Veyrguard").
constexpr DWORD EVENT_POLICY_LINE_SKIPPED = 0xC0000020;     // a line outside the tables' bounds
constexpr DWORD EVENT_POLICY_ROOT_UNREADABLE = 0xC0000021;  // install root missing: old tree kept
constexpr DWORD EVENT_POLICY_LOAD_ABANDONED = 0xC0000022;   // out of memory: old tree kept
constexpr DWORD EVENT_POLICY_RELEASE_FAILED = 0xC0000023;   // no release thread: old tree kept
constexpr DWORD EVENT_SITE_NOT_PROTECTED = 0xC0000024;      // a listed site's policy does not cover all its paths

// Where the install root is recorded under HKLM.
constexpr const char* INSTALL_ROOT_KEY = "SOFTWARE\\Norvane\\Veyrguard2";
constexpr const char* INSTALL_ROOT_VALUE = "Path";

// Grace period before a replaced tree may be freed (tests shorten it).
extern std::atomic<uint32_t> deferredFreeDelayMs;
