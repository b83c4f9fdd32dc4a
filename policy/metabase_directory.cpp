// The policy store's reading of the metabase's directory objects.
#include "policy/metabase_directory.h"

#include "platform/dispatch/conversions.h"
#include "platform/metabase/adsi/adsi.h"

namespace policy {

// Reads metabase objects by invoking their members by name. MetabaseDirectory::bind makes the
// first object from an ADSI path, and children() makes further ones from it. Construction fetches
// ADsPath once and keeps it, whereas class, name, parent and properties are asked for on each
// call.
DirectoryObject::DirectoryObject(dispatch::ObjectRef object) : object_(std::move(object)) {
  adsPath_ = text("ADsPath");
}

std::string DirectoryObject::text(const char* member) const {
  if (!object_) return {};
  dispatch::Args args;
  dispatch::Variant result;
  if (object_->Invoke(member, dispatch::CallKind::Get, args, result).failed()) return {};
  // A failed call, a missing object and a value that is not text all give an empty string, so
  // callers cannot tell them apart.
  return result.is_text() ? result.text() : std::string();
}

std::string DirectoryObject::class_name() const { return text("Class"); }
std::string DirectoryObject::name() const { return text("Name"); }
std::string DirectoryObject::parent() const { return text("Parent"); }

bool DirectoryObject::get(const std::string& property, std::string& value) const {
  if (!object_) return false;
  dispatch::Args args{dispatch::Variant(property)};
  dispatch::Variant result;
  if (object_->Invoke("Get", dispatch::CallKind::Method, args, result).failed()) return false;
  // Values that are not text are read as integers, so 80 becomes "80". On failure the caller's
  // value is left untouched.
  value = result.is_text() ? result.text() : std::to_string(result.integer());
  return true;
}

std::vector<DirectoryObject> DirectoryObject::children() const {
  std::vector<DirectoryObject> objects;
  if (!object_) return objects;
  dispatch::Args args;
  dispatch::Variant items;
  if (object_->Invoke("_NewEnum", dispatch::CallKind::Get, args, items).failed() || !items.is_array()) {
    return objects;
  }
  for (const dispatch::Variant& item : items.items()) {
    // Entries that are not objects, or hold a null one, are skipped.
    if (item.is_object() && item.object()) objects.push_back(DirectoryObject(item.object()));
  }
  return objects;
}

bool MetabaseDirectory::bind(const std::string& adsPath, DirectoryObject& object, std::string& error) const {
  dispatch::ObjectRef bound;
  dispatch::DispatchError failure = adsi::GetObject(adsPath, bound);
  // A call that succeeds but delivers no object also counts as a failure; object then keeps its
  // former content.
  if (failure.failed() || !bound) {
    error = adsPath + ": " + failure.description;
    return false;
  }
  object = DirectoryObject(bound);
  return true;
}

}  // namespace policy
