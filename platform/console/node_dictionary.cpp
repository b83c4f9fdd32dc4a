// Node dictionaries between the host and a control.
#include "platform/console/node_dictionary.h"

#include "platform/dispatch/client.h"

namespace console {

using dispatch::Args;
using dispatch::Variant;

Dictionary::Dictionary() : TableObject("Dictionary") {
  property(
      "Item",
      [this](Args& a) {
        const Variant* v = find(dispatch::CStr(dispatch::arg(a, 0)));
        return v ? *v : Variant();
      },
      [this](Args& index, const Variant& v) { set(dispatch::CStr(dispatch::arg(index, 0)), v); });
  default_member("Item");
  method("Add", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 0));
    if (find(key)) dispatch::raise(dispatch::err::DuplicateKey);
    set(key, dispatch::arg(a, 1));
    return Variant();
  });
  method("Exists", [this](Args& a) { return Variant(find(dispatch::CStr(dispatch::arg(a, 0))) != nullptr); });
  property("Count", [this](Args&) { return Variant(static_cast<int32_t>(items_.size())); });
  method("Keys", [this](Args&) {
    std::vector<Variant> keys;
    for (const auto& [k, v] : items_) keys.emplace_back(k);
    return Variant::array(std::move(keys));
  });
  method("Items", [this](Args&) {
    std::vector<Variant> values;
    for (const auto& [k, v] : items_) values.push_back(v);
    return Variant::array(std::move(values));
  });
  method("Remove", [this](Args& a) {
    std::string key = dispatch::CStr(dispatch::arg(a, 0));
    for (auto it = items_.begin(); it != items_.end(); ++it)
      if (it->first == key) {
        items_.erase(it);
        return Variant();
      }
    dispatch::raise(dispatch::err::InvalidCall, "no item " + key);
  });
}

void Dictionary::set(const std::string& key, Variant value) {
  for (auto& [k, v] : items_)
    if (k == key) {
      v = std::move(value);
      return;
    }
  items_.emplace_back(key, std::move(value));
}

const Variant* Dictionary::find(const std::string& key) const {
  for (const auto& [k, v] : items_)
    if (k == key) return &v;
  return nullptr;
}

std::shared_ptr<Dictionary> node_dictionary(const OutlineNode& node) {
  auto d = std::make_shared<Dictionary>();
  if (!node.relative.empty()) {
    d->set("RELATIVE", node.relative);
    d->set("RELATION", "CHILD");
  }
  d->set("KEY", node.key);
  if (!node.tag.empty()) d->set("TAG", node.tag);
  if (!node.text.empty()) d->set("TEXT", node.text);
  d->set("IMAGE", std::to_string(node.image));
  d->set("SELECTED_IMAGE", std::to_string(node.selected_image));
  return d;
}

OutlineNode node_from_dictionary(const dispatch::ObjectRef& dictionary) {
  auto text = [&](const char* key) -> std::string {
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
