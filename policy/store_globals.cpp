// Binding a policy store to the control-wide state.
#include "policy/store_globals.h"

#include "common/resources.h"
#include "common/web_classes.h"

namespace policy {

// Connects a policy store with the shared globals in both directions: make_store feeds it from
// them, and publish_web_sites hands its sites back once webSites is filled.
std::unique_ptr<PolicyStore> make_store(common::Globals& g) {
  auto store = std::make_unique<PolicyStore>(g, g.gRootPath);
  // The callback holds g by reference, so g must outlive the store.
  store->resourceString = [&g](int number) { return common::GetResourceString(g, number); };
  return store;
}

void publish_web_sites(const PolicyStore& store, common::Globals& g) {
  for (const auto& [name, site] : store.webSites) {
    auto object = std::make_shared<common::CWebSite>();
    object->Name = site.name;
    object->Description = site.description;
    object->Path = site.path;
    object->Secure = site.secure;
    g.gWebSites->set(name, dispatch::Variant(object));
  }
}

}  // namespace policy
