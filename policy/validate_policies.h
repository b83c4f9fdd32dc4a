// Start-up validation: makes the policy file set complete and current before
// anything is shown or edited.
#pragma once
#include "policy/policy_store.h"
#include "policy/settings_template.h"

namespace policy::webs {

// Language texts of the status caption.
inline constexpr int TEXT_GENERATING_GLOBAL = 2013;
inline constexpr int TEXT_GENERATING_SITE = 2014;
inline constexpr int TEXT_CHECKING_FOLDERS = 2015;

// Creates the missing option.ini, web0.ini, AllSections.ini and site files,
// adds newly found folders to the existing site files, and rewrites [webs].
// True when every step ran to its end.
bool ValidatePolicies(PolicyStore& store, const Template& tmpl);

}  // namespace policy::webs
