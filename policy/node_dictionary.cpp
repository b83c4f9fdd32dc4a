// The node dictionary object handed to the console's outline.
#include "policy/node_dictionary.h"

namespace policy {

NodeDictionaryObject::NodeDictionaryObject(NodeDictionary node)
    : TableObject("Dictionary"), node_(std::move(node)) {
  property("Item", [this](dispatch::Args& args) {
    const std::string* value = node_.find(dispatch::CStr(dispatch::arg(args, 0)));
    return value == nullptr ? dispatch::Variant() : dispatch::Variant(*value);
  });
  default_member("Item");
  method("Exists", [this](dispatch::Args& args) {
    return dispatch::Variant(node_.contains(dispatch::CStr(dispatch::arg(args, 0))));
  });
  property("Count",
           [this](dispatch::Args&) { return dispatch::Variant(static_cast<int32_t>(node_.size())); });
  method("Keys", [this](dispatch::Args&) {
    std::vector<dispatch::Variant> keys;
    for (const auto& [key, value] : node_) keys.emplace_back(key);
    return dispatch::Variant::array(std::move(keys));
  });
}

std::shared_ptr<NodeDictionaryObject> node_object(NodeDictionary node) {
  return std::make_shared<NodeDictionaryObject>(std::move(node));
}

}  // namespace policy
