// The node dictionaries between the host and a control: KEY, RELATIVE, RELATION, TEXT,
// TAG, IMAGE, SELECTED_IMAGE, and from the host CHILD_KEY and INDEX.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/console/outline_tree.h"
#include "platform/dispatch/dictionary.h"

namespace console {

// The dictionary of a node as the host hands it to the control.
std::shared_ptr<dispatch::Dictionary> node_dictionary(const OutlineNode& node);

// Reads a node dictionary a control passed to Outline.AddNode. Raises (dispatch) when the
// object lacks the members of a dictionary or a picture number is not a number.
OutlineNode node_from_dictionary(const dispatch::ObjectRef& dictionary);

}  // namespace console
