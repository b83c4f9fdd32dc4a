// Binds a policy store to the control-wide state of the program that hosts
// it: the host, the install root, the computer, the language and its texts,
// and the site table published as CWebSite objects.
#pragma once
#include <memory>

#include "common/globals.h"
#include "policy/policy_store.h"

namespace policy {

// A store over g: the values both use are g's variables, its language texts
// come from g's resource server. Needs g.gHost, g.gRootPath and
// g.gComputerName set.
std::unique_ptr<PolicyStore> make_store(common::Globals& g);
// Copies the store's sites into g.gWebSites (name -> CWebSite), in order.
void publish_web_sites(const PolicyStore& store, common::Globals& g);

}  // namespace policy
