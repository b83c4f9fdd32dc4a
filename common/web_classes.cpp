// Members of the web site and web item classes and their collections.
#include "common/web_classes.h"

namespace common {

using dispatch::Args;
using dispatch::Variant;

// Each name is tied to the member itself, so a write through dispatch changes the same value that
// native code reads from the public field.
CWebSite::CWebSite() : TableObject("CWebSite") {
  field("Name", Name);
  field("Description", Description);
  field("Path", Path);
  field("Secure", Secure);
}

CWebItem::CWebItem() : TableObject("CWebItem") {
  // Bound as a 16-bit integer, so a dispatch write outside that range raises an overflow error.
  field("Image", Image);
  field("Key", Key);
  field("ParentKey", ParentKey);
  field("Path", Path);
  field("ItemName", ItemName);
}

// The base class has already published the shared members; only Add is specific to sites. The
// argument order is description, name, path, key, and it must match the native method.
CWebSites::CWebSites() : WebCollection("CWebSites") {
  method("Add", [this](Args& a) {
    return Variant(Add(dispatch::CStr(dispatch::arg(a, 0)), dispatch::CStr(dispatch::arg(a, 1)),
                       dispatch::CStr(dispatch::arg(a, 2)), dispatch::CStr(dispatch::arg(a, 3))));
  });
}

std::shared_ptr<CWebSite> CWebSites::Add(const std::string& Description, const std::string& Name,
                                         const std::string& Path, const std::string& sKey) {
  auto site = std::make_shared<CWebSite>();
  site->Description = Description;
  site->Name = Name;
  site->Path = Path;
  // A key already in use raises an error here, before the return: the new site is dropped and the
  // collection stays as it was. On success the caller and the collection share one object, so
  // later changes through the returned pointer are seen by both.
  items_.add(Variant(site), sKey);
  return site;
}

CWebitems::CWebitems() : WebCollection("CWebitems") {
  method("AddItem", [this](Args& a) {
    return Variant(AddItem(dispatch::CStr(dispatch::arg(a, 0)), dispatch::CStr(dispatch::arg(a, 1)),
                           dispatch::CStr(dispatch::arg(a, 2)), dispatch::CStr(dispatch::arg(a, 3)),
                           dispatch::CInt(dispatch::arg(a, 4))));
  });
  // The comma runs the removal first and then yields an empty Variant, since a dispatch method
  // must return one even when there is no result.
  method("RemoveAll", [this](Args&) { return RemoveAll(), Variant(); });
}

bool CWebitems::AddItem(const std::string& sItemName, const std::string& sPath, const std::string& sParentKey,
                        const std::string& sKey, int16_t iImage) {
  auto item = std::make_shared<CWebItem>();
  item->ItemName = sItemName;
  item->Path = sPath;
  item->Key = sKey;
  item->ParentKey = sParentKey;
  item->Image = iImage;
  // Added without a key, so two items may carry the same sKey and are reached by position.
  items_.add(Variant(item));
  // There is no false result; a failure in the collection would leave this method as an error.
  return true;
}

void CWebitems::RemoveAll() {
  // The count is read once because Count() shrinks during the loop. Tested against the live count,
  // four items would end the loop after two removals and leave two behind.
  int32_t count = Count();
  for (int32_t i = 0; i < count; ++i) {
    // Removing position 1 each time works because the remaining items move down. An error in one
    // removal is caught, so the loop goes on.
    dispatch::attempt([&] { Remove(1); });
  }
}

}  // namespace common
