// The scanner's CWebSites collection.
#include "scanner/web_sites.h"

namespace scanner {

CWebSites::CWebSites() : WebCollection("CWebSites") {
  // No default member: an Invoke with an empty name gives NoSuchMember, so Item has to be asked
  // for by name.
  default_member("");
  method("Add", [this](dispatch::Args& a) {
    return dispatch::Variant(Add(dispatch::CStr(dispatch::arg(a, 0)), dispatch::CStr(dispatch::arg(a, 1)),
                                 dispatch::CStr(dispatch::optional_arg(a, 2, std::string()))));
  });
}

std::shared_ptr<common::CWebSite> CWebSites::Add(const std::string& Description, const std::string& Name,
                                                 const std::string& sKey) {
  auto site = std::make_shared<common::CWebSite>();
  site->Description = Description;
  site->Name = Name;
  // A site added without a key is reached by position only: Shop, added second with an empty key,
  // is Item(2).
  if (sKey.empty())
    items_.add(dispatch::Variant(site));
  else
    items_.add(dispatch::Variant(site), sKey);
  return site;
}

}  // namespace scanner
