// The metabase as directory objects by ADSI path, read side only:
// "IIS://<computer>/W3Svc/1/Root" is the key LM/W3SVC/1/Root of the system
// root's metabase file. Each bind reads the file afresh.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/metabase.h"

namespace policy {

class DirectoryObject {
 public:
  DirectoryObject() = default;

  const std::string& ads_path() const { return adsPath_; }
  // The key type, as ADSI's Class ("IIsWebServer", "IIsWebVirtualDir", ...).
  std::string class_name() const { return key_.key_type(); }
  std::string name() const { return key_.name(); }
  // The parent's ADSI path; "" for the web service object itself.
  std::string parent() const;
  // False when the object lacks the property. ServerComment is "" when unset.
  bool get(const std::string& property, std::string& value) const;
  std::vector<DirectoryObject> children() const;

 private:
  friend class MetabaseDirectory;
  std::shared_ptr<const platform::Metabase> snapshot_;
  platform::MetabaseKey key_;
  std::string adsPath_;
  size_t depth_ = 0;  // keys below the web service
};

class MetabaseDirectory {
 public:
  // False with `error` when the path is not an IIS:// path below W3Svc, the
  // metabase cannot be read, or no key lies there.
  bool bind(const std::string& adsPath, DirectoryObject& object, std::string& error) const;
};

}  // namespace policy
