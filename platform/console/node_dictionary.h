// The dictionaries the host hands to controls and reads from them: outline nodes
// (KEY, RELATIVE, RELATION, TEXT, TAG, IMAGE, SELECTED_IMAGE, CHILD_KEY, INDEX) and
// FolderNames. Keys compare exactly; reading a missing key gives Empty and adds nothing.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/console/outline_tree.h"
#include "platform/dispatch/member_table.h"

namespace console {

class Dictionary : public dispatch::TableObject {
 public:
  Dictionary();
  void set(const std::string& key, dispatch::Variant value);
  const dispatch::Variant* find(const std::string& key) const;

 private:
  std::vector<std::pair<std::string, dispatch::Variant>> items_;
};

// The dictionary of a node as the host hands it to the control.
std::shared_ptr<Dictionary> node_dictionary(const OutlineNode& node);

// Reads a node dictionary a control passed to Outline.AddNode. Raises (dispatch) when the
// object lacks the members of a dictionary or a picture number is not a number.
OutlineNode node_from_dictionary(const dispatch::ObjectRef& dictionary);

}  // namespace console
