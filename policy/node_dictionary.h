// The description of one outline node (RELATIVE, RELATION, KEY, TAG, TEXT,
// IMAGE, SELECTED_IMAGE, in this order), and the dictionary object the
// console is handed for it.
#pragma once
#include <memory>
#include <string>

#include "platform/dispatch/member_table.h"
#include "policy/ordered_map.h"

namespace policy {

using NodeDictionary = OrderedMap<std::string>;

// A read-only dictionary object over a node description: Item(key) (the
// default member), Exists(key), Count and Keys.
class NodeDictionaryObject : public dispatch::TableObject {
 public:
  explicit NodeDictionaryObject(NodeDictionary node);
  const NodeDictionary& node() const { return node_; }

 private:
  NodeDictionary node_;
};

std::shared_ptr<NodeDictionaryObject> node_object(NodeDictionary node);

}  // namespace policy
