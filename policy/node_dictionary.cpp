// The node dictionary object handed to the console's outline.
#include "policy/node_dictionary.h"

namespace policy {

std::shared_ptr<dispatch::Dictionary> node_object(const NodeDictionary& node) {
  auto object = std::make_shared<dispatch::Dictionary>();
  for (const auto& [key, value] : node) object->add(key, value);
  return object;
}

}  // namespace policy
