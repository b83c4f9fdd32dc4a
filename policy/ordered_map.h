// The one map type of the policy store: text keys kept in insertion order,
// looked up exactly or without regard to letter case.
#pragma once
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "policy/text_rules.h"

namespace policy {

enum class KeyCase { exact, ignore };

template <typename V>
class OrderedMap {
 public:
  using Entry = std::pair<std::string, V>;

  explicit OrderedMap(KeyCase keyCase = KeyCase::exact) : keyCase_(keyCase) {}

  // Adds `key` -> `value` unless the key is present; false when it was (the
  // first value stays).
  bool insert(std::string key, V value) {
    std::string index = index_of(key);
    if (positions_.count(index) != 0) return false;
    positions_.emplace(std::move(index), entries_.size());
    entries_.emplace_back(std::move(key), std::move(value));
    return true;
  }
  // Sets the value, adding the key at the end when it is new.
  void set(std::string key, V value) {
    if (V* found = find(key)) {
      *found = std::move(value);
    } else {
      insert(std::move(key), std::move(value));
    }
  }
  V* find(std::string_view key) {
    auto it = positions_.find(index_of(key));
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
  }
  const V* find(std::string_view key) const {
    auto it = positions_.find(index_of(key));
    return it == positions_.end() ? nullptr : &entries_[it->second].second;
  }
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  bool erase(std::string_view key) {
    auto it = positions_.find(index_of(key));
    if (it == positions_.end()) return false;
    size_t at = it->second;
    positions_.erase(it);
    entries_.erase(entries_.begin() + static_cast<long>(at));
    for (auto& [index, position] : positions_) {
      if (position > at) --position;
    }
    return true;
  }
  void clear() {
    entries_.clear();
    positions_.clear();
  }
  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const Entry& at(size_t position) const { return entries_[position]; }
  auto begin() const { return entries_.begin(); }
  auto end() const { return entries_.end(); }

 private:
  std::string index_of(std::string_view key) const {
    return keyCase_ == KeyCase::ignore ? lower_case(key) : std::string(key);
  }

  KeyCase keyCase_;
  std::vector<Entry> entries_;
  std::unordered_map<std::string, size_t> positions_;
};

}  // namespace policy
