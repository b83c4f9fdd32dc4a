// The scanner library's own site collection `CWebSites`: Add(Description, Name, sKey)
// creates a CWebSite with its description and number only. Item is no default member
// here; callers enumerate through NewEnum.
#pragma once
#include <memory>
#include <string>

#include "common/web_classes.h"

namespace scanner {

class CWebSites : public common::WebCollection<common::CWebSite> {
 public:
  CWebSites();
  // Appends under sKey (none when empty); 457 for a key already there.
  std::shared_ptr<common::CWebSite> Add(const std::string& Description, const std::string& Name,
                                        const std::string& sKey);
};

}  // namespace scanner
