// The web site and web item classes and their collections. Dispatch objects
// (members by name, e.g. the scanner's `path` spelling reaches `Path`) with
// public fields for native use. Only the control's own code creates them:
// none is registered for creation by ProgID.
//
//   auto sites = std::make_shared<common::CWebSites>();
//   auto site = sites->Add("Default Web Site", "1", "/srv/www", "1");
//   site->Secure = true;
//   auto same = sites->Item("1");                 // or Item(1): by position
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch/collection.h"
#include "platform/dispatch/member_table.h"

namespace common {

class CWebSite : public dispatch::TableObject {
 public:
  CWebSite();
  std::string Name;  // the IIS instance number as text
  std::string Description;
  std::string Path;
  bool Secure = false;
};

class CWebItem : public dispatch::TableObject {
 public:
  CWebItem();
  std::string ItemName;
  std::string Path;
  std::string Key;
  int16_t Image = 0;
  std::string ParentKey;
};

// What both collection classes publish: Item (the default member), Count,
// Remove and NewEnum over one inner collection.
template <class ItemClass>
class WebCollection : public dispatch::TableObject {
 public:
  // By 1-based position or key: 9 or 5 when there is no such item.
  std::shared_ptr<ItemClass> Item(const dispatch::Variant& indexOrKey) const {
    return std::static_pointer_cast<ItemClass>(items_.item(indexOrKey).object());
  }
  int32_t Count() const { return static_cast<int32_t>(items_.count()); }
  void Remove(const dispatch::Variant& indexOrKey) { items_.remove(indexOrKey); }

 protected:
  explicit WebCollection(std::string className) : TableObject(std::move(className)) {
    using dispatch::Args;
    using dispatch::Variant;
    property("Item", [this](Args& a) { return Variant(Item(dispatch::arg(a, 0))); });
    property("Count", [this](Args&) { return Variant(Count()); });
    method("Remove", [this](Args& a) { return Remove(dispatch::arg(a, 0)), Variant(); });
    auto enumerate = [this](Args&) { return Variant::array(items_.items()); };
    property("NewEnum", enumerate);
    property("_NewEnum", enumerate);
    default_member("Item");
  }

  dispatch::Collection items_;
};

class CWebSites : public WebCollection<CWebSite> {
 public:
  CWebSites();
  // Appends under sKey (none when empty); 457 for a key already there.
  std::shared_ptr<CWebSite> Add(const std::string& Description, const std::string& Name,
                                const std::string& Path, const std::string& sKey);
};

class CWebitems : public WebCollection<CWebItem> {
 public:
  CWebitems();
  // Appends without a collection key (sKey only goes into the item's Key).
  bool AddItem(const std::string& sItemName, const std::string& sPath, const std::string& sParentKey,
               const std::string& sKey, int16_t iImage);
  void RemoveAll();
};

}  // namespace common
