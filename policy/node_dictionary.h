// The description of one outline node (RELATIVE, RELATION, KEY, TAG, TEXT,
// IMAGE, SELECTED_IMAGE, in this order), and the dictionary object the
// console is handed for it.
#pragma once
#include <memory>
#include <string>

#include "platform/dispatch/dictionary.h"
#include "policy/ordered_map.h"

namespace policy {

using NodeDictionary = OrderedMap<std::string>;

// A Scripting Dictionary holding the node's items, for the console's outline.
std::shared_ptr<dispatch::Dictionary> node_object(const NodeDictionary& node);

}  // namespace policy
