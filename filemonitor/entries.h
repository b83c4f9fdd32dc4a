// The watched entries of the file-monitor manager: one folder (CEventData),
// one file (CFileData), and their ordered, 1-based collections with optional
// keys compared without case (a key used twice is error 457).
#pragma once
#include <memory>
#include <string>
#include <string_view>

#include "platform/dispatch/collection.h"
#include "platform/dispatch/member_table.h"

namespace fmon {

class CEventData : public dispatch::TableObject {
 public:
  CEventData();
  bool CheckRename = false;
  bool CheckModify = false;
  bool CheckAdd = false;
  bool CheckRemove = false;
  bool CheckRecursive = false;
  std::string path;
  bool ItemEnabled = false;
};

class CFileData : public dispatch::TableObject {
 public:
  CFileData();
  bool CheckRename = false;
  bool CheckModify = false;
  bool CheckRemove = false;
  std::string path;
  bool ItemEnabled = false;
};

template <class T>
class EntryColl {
 public:
  // A new entry with every default, appended under `key` when it is not empty.
  std::shared_ptr<T> Add(std::string_view key = {}) {
    auto entry = std::make_shared<T>();
    items_.add(dispatch::Variant(entry), key);
    return entry;
  }
  // By 1-based position (9 out of range) or by key (5 when missing).
  T& Item(const dispatch::Variant& indexOrKey) const {
    return static_cast<T&>(*items_.item(indexOrKey).object());
  }
  T& at(int32_t position) const { return Item(dispatch::Variant(position)); }
  int32_t Count() const { return static_cast<int32_t>(items_.count()); }
  void Remove(const dispatch::Variant& indexOrKey) { items_.remove(indexOrKey); }
  // Removes the entry object itself (a fresh entry whose setup failed).
  void RemoveEntry(const T& entry) {
    for (int32_t i = 1; i <= Count(); ++i) {
      if (&at(i) == &entry) return Remove(dispatch::Variant(i));
    }
  }

 private:
  dispatch::Collection items_;
};

using CEventDataColl = EntryColl<CEventData>;
using CFileDataColl = EntryColl<CFileData>;

}  // namespace fmon
