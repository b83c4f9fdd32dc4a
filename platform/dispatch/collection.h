// The language runtime's Collection: items in order, reachable by 1-based
// position or by an optional text key (keys compare without case). A
// position out of range raises 9, a key that is not there 5, a key used
// twice 457 (and nothing is added).
//
//   dispatch::Collection c;
//   c.add(site, "1");
//   Variant first = c.item(1);        // by position
//   Variant same = c.item("1");       // by key
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch/conversions.h"
#include "platform/dispatch/object.h"

namespace dispatch {

class Collection {
 public:
  // An empty key adds an item reachable by position only.
  void add(Variant item, std::string_view key = {}) {
    if (!key.empty() && find_key(key) != npos) raise(err::DuplicateKey);
    entries_.push_back(Entry{key.empty() ? std::nullopt : std::optional<std::string>(key), std::move(item)});
  }
  const Variant& item(const Variant& index) const { return entries_[position(index)].item; }
  void remove(const Variant& index) { entries_.erase(entries_.begin() + static_cast<long>(position(index))); }
  size_t count() const { return entries_.size(); }
  void clear() { entries_.clear(); }
  std::vector<Variant> items() const {
    std::vector<Variant> out;
    for (const Entry& e : entries_) out.push_back(e.item);
    return out;
  }

 private:
  struct Entry {
    std::optional<std::string> key;
    Variant item;
  };
  static constexpr size_t npos = static_cast<size_t>(-1);

  size_t find_key(std::string_view key) const {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].key && same_member_name(*entries_[i].key, key)) return i;
    }
    return npos;
  }
  // The 0-based slot of a 1-based position or a key, checked.
  size_t position(const Variant& index) const {
    if (index.is_text()) {
      size_t found = find_key(index.text());
      if (found == npos) raise(err::InvalidCall, "no item with the key \"" + index.text() + "\"");
      return found;
    }
    int32_t n = CLng(index);
    if (n < 1 || static_cast<size_t>(n) > entries_.size()) raise(err::SubscriptOutOfRange);
    return static_cast<size_t>(n) - 1;
  }

  std::vector<Entry> entries_;
};

}  // namespace dispatch
