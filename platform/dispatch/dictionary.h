// The scripting runtime's Dictionary: items under unique keys, kept in
// insertion order, usable natively and through dispatch (Add, Exists, Item
// (default member), Remove, RemoveAll, Count, Keys, Items, CompareMode,
// _NewEnum over the keys). Keys are text or numbers; text keys compare
// exactly unless CompareMode is Text. As in the runtime, reading `Item`
// through dispatch with a missing key adds it (with Empty); the native
// `item()` does not.
//
//   auto d = std::make_shared<dispatch::Dictionary>();
//   d->add("1", "row one");            // raises 457 when the key is there
//   d->set("2", "row two");            // adds or replaces
//   for (const auto& [key, value] : d->entries()) ...
//
// DictionaryRef is a variable holding a Dictionary (or Nothing): a
// self-creating one makes an empty Dictionary at its first use, any other
// raises 91 when used unset.
#pragma once
#include <list>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/dispatch/conversions.h"
#include "platform/dispatch/member_table.h"

namespace dispatch {

class Dictionary : public TableObject {
 public:
  enum class Compare { Binary = 0, Text = 1 };
  struct Entry {
    Variant key;
    Variant item;
  };

  explicit Dictionary(Compare compare = Compare::Binary) : TableObject("Dictionary"), compare_(compare) {
    method("Add", [this](Args& a) { return add(arg(a, 0), arg(a, 1)), Variant(); });
    method("Exists", [this](Args& a) { return Variant(exists(arg(a, 0))); });
    method("Remove", [this](Args& a) { return remove(arg(a, 0)), Variant(); });
    method("RemoveAll", [this](Args&) { return clear(), Variant(); });
    property("Count", [this](Args&) { return Variant(static_cast<int32_t>(count())); });
    property("Keys", [this](Args&) { return Variant::array(keys()); });
    property("Items", [this](Args&) { return Variant::array(items()); });
    property("_NewEnum", [this](Args&) { return Variant::array(keys()); });
    property(
        "Item", [this](Args& a) { return at(arg(a, 0)); },
        [this](Args& a, const Variant& v) { set(arg(a, 0), v); });
    property(
        "CompareMode", [this](Args&) { return Variant(static_cast<int32_t>(compare_)); },
        [this](Args&, const Variant& v) { set_compare(CLng(v) == 1 ? Compare::Text : Compare::Binary); });
    default_member("Item");
  }

  // Raises 457 when the key is already there.
  void add(const Variant& key, Variant item) {
    std::string k = normalised(key);
    if (index_.count(k) != 0) raise(err::DuplicateKey);
    entries_.push_back(Entry{key, std::move(item)});
    index_.emplace(std::move(k), std::prev(entries_.end()));
  }
  // Adds or replaces.
  void set(const Variant& key, Variant item) { at(key) = std::move(item); }
  bool exists(const Variant& key) const { return index_.count(normalised(key)) != 0; }
  // The item, or Empty when the key is not there (nothing is added).
  Variant item(const Variant& key) const {
    auto found = index_.find(normalised(key));
    return found == index_.end() ? Variant() : found->second->item;
  }
  // The item's slot, added with Empty when the key is not there.
  Variant& at(const Variant& key) {
    std::string k = normalised(key);
    auto found = index_.find(k);
    if (found != index_.end()) return found->second->item;
    entries_.push_back(Entry{key, Variant()});
    index_.emplace(std::move(k), std::prev(entries_.end()));
    return entries_.back().item;
  }
  // Raises 32811 when the key is not there.
  void remove(const Variant& key) {
    auto found = index_.find(normalised(key));
    if (found == index_.end()) raise(err::ElementNotFound);
    entries_.erase(found->second);
    index_.erase(found);
  }
  void clear() {
    entries_.clear();
    index_.clear();
  }
  size_t count() const { return entries_.size(); }
  std::vector<Variant> keys() const {
    std::vector<Variant> out;
    for (const Entry& e : entries_) out.push_back(e.key);
    return out;
  }
  std::vector<Variant> items() const {
    std::vector<Variant> out;
    for (const Entry& e : entries_) out.push_back(e.item);
    return out;
  }
  const std::list<Entry>& entries() const { return entries_; }
  // Only an empty dictionary may change its mode (error 5 otherwise).
  void set_compare(Compare compare) {
    if (!entries_.empty() && compare != compare_) raise(err::InvalidCall);
    compare_ = compare;
  }

 private:
  // Keys of the same kind and value meet: 1, 1.0 and True-as-number alike; "1" is text.
  std::string normalised(const Variant& key) const {
    switch (key.kind()) {
      case Variant::Kind::Text: {
        std::string k = "s" + key.text();
        if (compare_ == Compare::Text) {
          for (char& c : k) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
        }
        return k;
      }
      case Variant::Kind::Empty:
        return "e";
      case Variant::Kind::Boolean:
      case Variant::Kind::Integer:
        return "n" + std::to_string(key.integer());
      case Variant::Kind::Double:
        return "n" + format_double(key.real());
      case Variant::Kind::Object:
        return "o" + std::to_string(reinterpret_cast<uintptr_t>(key.object().get()));
      case Variant::Kind::Array:
        break;
    }
    raise(err::TypeMismatch);
  }

  Compare compare_;
  std::list<Entry> entries_;
  std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

class DictionaryRef {
 public:
  explicit DictionaryRef(bool createsItself = false) : createsItself_(createsItself) {}

  Dictionary& operator*() { return *get(); }
  Dictionary* operator->() { return get().get(); }
  // The dictionary (created now when self-creating); raises 91 when unset.
  const std::shared_ptr<Dictionary>& get() {
    if (!dictionary_) {
      if (!createsItself_) raise(err::ObjectNotSet);
      dictionary_ = std::make_shared<Dictionary>();
    }
    return dictionary_;
  }
  // "Set d = New Dictionary".
  Dictionary& renew() {
    dictionary_ = std::make_shared<Dictionary>();
    return *dictionary_;
  }
  // "Set d = other" (null: Nothing).
  void assign(std::shared_ptr<Dictionary> other) { dictionary_ = std::move(other); }
  void reset() { dictionary_.reset(); }
  bool is_nothing() const { return !dictionary_; }

 private:
  bool createsItself_;
  std::shared_ptr<Dictionary> dictionary_;
};

}  // namespace dispatch
