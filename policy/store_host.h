// What the policy store asks of the program that hosts it: the debug log, a
// pass of the message loop, the status caption, outline nodes, a text prompt
// and language texts. The store has no user interface of its own.
#pragma once
#include <optional>
#include <string>

#include "policy/ordered_map.h"

namespace policy {

// A node of the console's outline tree: RELATIVE, RELATION, KEY, TAG, TEXT,
// IMAGE and SELECTED_IMAGE, in this order.
using NodeDictionary = OrderedMap<std::string>;

class StoreHost {
 public:
  virtual ~StoreHost() = default;
  virtual void log(const std::string& line) = 0;
  // Lets the user interface process what is pending.
  virtual void pump() {}
  virtual void set_status(const std::string& caption) { (void)caption; }
  virtual void add_outline_node(const NodeDictionary& node) { (void)node; }
  // The text-input dialog, shown modally: the entered text, or nothing after Cancel.
  virtual std::optional<std::string> prompt_text(const std::string& caption, const std::string& start) {
    (void)caption;
    (void)start;
    return std::nullopt;
  }
  // A text of the language resource server; "" when it has none.
  virtual std::string resource_string(int number) {
    (void)number;
    return {};
  }
};

}  // namespace policy
