// Where the policy store finds its files and the metabase.
#include "policy/policy_store.h"

namespace policy {

namespace {

// Builds a policy store either over a control's state or over one of its own, which this helper
// fills from the host and the computer name. Both constructors derive the same file paths from the
// install root; the shared values are references into whichever state was chosen.
std::unique_ptr<common::Globals> state_of_its_own(common::HostContext& host,
                                                  const std::string& computerName) {
  auto state = std::make_unique<common::Globals>();
  state->gHost = &host;
  state->gLocalID = host.locale_id();
  state->gMetabasePath = "IIS://" + computerName + "/W3Svc";
  state->gOSName = "Windows 2000";
  return state;
}

}  // namespace

// ownState_ is declared before state, so it exists by the time the reference is bound to it.
PolicyStore::PolicyStore(common::HostContext& hostIn, const std::filesystem::path& installRoot,
                         std::string computerName)
    : ownState_(state_of_its_own(hostIn, computerName)),
      state(*ownState_),
      host(hostIn),
      rootPath(installRoot),
      policyPath(installRoot / "Policies"),
      optionIni(policyPath / "option.ini"),
      web0Ini(policyPath / "web0.ini"),
      allSectionsIni(policyPath / "AllSections.ini") {}

PolicyStore::PolicyStore(common::Globals& control, const std::filesystem::path& installRoot)
    : state(control),
      host(*control.gHost),
      rootPath(installRoot),
      policyPath(installRoot / "Policies"),
      optionIni(policyPath / "option.ini"),
      web0Ini(policyPath / "web0.ini"),
      allSectionsIni(policyPath / "AllSections.ini") {
  // Before the control has read them: the host's language, the computer's web service.
  if (localId.empty()) localId = host.locale_id();
  // The member is a reference, so the default lands in the control's own variable; a path already
  // set is kept.
  if (metabasePath.empty()) metabasePath = "IIS://" + control.gComputerName + "/W3Svc";
}

}  // namespace policy
