// Where the policy store finds its files and the metabase.
#include "policy/policy_store.h"

namespace policy {

PolicyStore::PolicyStore(common::HostContext& hostIn, const std::filesystem::path& installRoot,
                         std::string computerName)
    : host(hostIn),
      rootPath(installRoot),
      policyPath(installRoot / "Policies"),
      optionIni(policyPath / "option.ini"),
      web0Ini(policyPath / "web0.ini"),
      allSectionsIni(policyPath / "AllSections.ini"),
      localId(hostIn.locale_id()),
      metabasePath("IIS://" + computerName + "/W3Svc") {}

}  // namespace policy
