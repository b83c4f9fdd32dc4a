// Node dictionaries between the host and a control.
#include "platform/console/node_dictionary.h"

#include "platform/dispatch/client.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

// Converts outline nodes to the dictionaries a control receives and back again. Empty texts are
// left out on the way out, and absent keys are read as empty text or 0 on the way in.
std::shared_ptr<dispatch::Dictionary> node_dictionary(const OutlineNode& node) {
  auto d = std::make_shared<dispatch::Dictionary>();
  // A node without a relative gets neither RELATIVE nor RELATION.
  if (!node.relative.empty()) {
    d->set("RELATIVE", node.relative);
    d->set("RELATION", "CHILD");
  }
  d->set("KEY", node.key);
  if (!node.tag.empty()) d->set("TAG", node.tag);
  if (!node.text.empty()) d->set("TEXT", node.text);
  // Picture numbers travel as text, so 3 is sent as "3"; node_from_dictionary turns it back with
  // CLng.
  d->set("IMAGE", std::to_string(node.image));
  d->set("SELECTED_IMAGE", std::to_string(node.selected_image));
  return d;
}

OutlineNode node_from_dictionary(const dispatch::ObjectRef& dictionary) {
  auto text = [&](const char* key) -> std::string {
    // The object comes from the control, so it is reached by member name and need not be the
    // host's own Dictionary class. Asking Exists first keeps Item to keys that are there.
    if (!dispatch::CBool(dispatch::call(dictionary, "Exists", {key}))) return "";
    return dispatch::CStr(dispatch::get(dictionary, "Item", {key}));
  };
  auto number = [&](const char* key) -> int {
    if (!dispatch::CBool(dispatch::call(dictionary, "Exists", {key}))) return 0;
    return dispatch::CLng(dispatch::get(dictionary, "Item", {key}));
  };
  OutlineNode node;
  node.key = text("KEY");
  node.relative = text("RELATIVE");
  node.text = text("TEXT");
  node.tag = text("TAG");
  node.image = number("IMAGE");
  node.selected_image = number("SELECTED_IMAGE");
  return node;
}

}  // namespace console
