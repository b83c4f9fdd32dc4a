// The metabase's directory objects as the policy store reads them: class,
// name, paths, properties and children of the IIS:// objects.
#pragma once
#include <string>
#include <vector>

#include "platform/dispatch/object.h"

namespace policy {

class DirectoryObject {
 public:
  DirectoryObject() = default;

  const std::string& ads_path() const { return adsPath_; }
  // The key type, as ADSI's Class ("IIsWebServer", "IIsWebVirtualDir", ...).
  std::string class_name() const;
  std::string name() const;
  // The parent's ADSI path.
  std::string parent() const;
  // False when the object lacks the property. ServerComment is "" when unset.
  bool get(const std::string& property, std::string& value) const;
  std::vector<DirectoryObject> children() const;

 private:
  friend class MetabaseDirectory;
  explicit DirectoryObject(dispatch::ObjectRef object);
  std::string text(const char* member) const;

  dispatch::ObjectRef object_;
  std::string adsPath_;
};

class MetabaseDirectory {
 public:
  // False with `error` when the path cannot be bound.
  bool bind(const std::string& adsPath, DirectoryObject& object, std::string& error) const;
};

}  // namespace policy
