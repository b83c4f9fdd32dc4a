// Directory objects over the metabase file.
#include "policy/metabase_directory.h"

#include "policy/text_rules.h"

namespace policy {
namespace {
constexpr std::string_view SCHEME = "IIS://";
constexpr std::string_view SERVICE = "W3Svc";
}  // namespace

std::string DirectoryObject::parent() const {
  if (depth_ == 0) return {};
  return adsPath_.substr(0, adsPath_.rfind('/'));
}

bool DirectoryObject::get(const std::string& property, std::string& value) const {
  if (key_.has(property)) {
    value = key_.get(property);
    return true;
  }
  if (equal_ignoring_case(property, "ServerComment") && key_) {
    value.clear();
    return true;
  }
  return false;
}

std::vector<DirectoryObject> DirectoryObject::children() const {
  std::vector<DirectoryObject> objects;
  for (const platform::MetabaseKey& key : key_.children()) {
    DirectoryObject child;
    child.snapshot_ = snapshot_;
    child.key_ = key;
    child.adsPath_ = adsPath_ + "/" + key.name();
    child.depth_ = depth_ + 1;
    objects.push_back(std::move(child));
  }
  return objects;
}

bool MetabaseDirectory::bind(const std::string& adsPath, DirectoryObject& object, std::string& error) const {
  if (adsPath.size() < SCHEME.size() || !equal_ignoring_case(adsPath.substr(0, SCHEME.size()), SCHEME)) {
    error = adsPath + ": not an IIS:// path";
    return false;
  }
  std::vector<std::string> parts = split(std::string_view(adsPath).substr(SCHEME.size()), '/');
  // parts[0] is the computer; the service comes next.
  if (parts.size() < 2 || parts[0].empty() || !equal_ignoring_case(parts[1], SERVICE)) {
    error = adsPath + ": not below the web service";
    return false;
  }
  auto metabase = std::make_shared<platform::Metabase>();
  if (!metabase->load(platform::metabase_file(), error)) return false;
  std::string keyPath = "LM/W3SVC";
  size_t depth = 0;
  for (size_t i = 2; i < parts.size(); ++i) {
    if (parts[i].empty()) continue;
    keyPath += "/" + parts[i];
    ++depth;
  }
  platform::MetabaseKey key = metabase->find(keyPath);
  if (!key) {
    error = adsPath + ": no such object";
    return false;
  }
  object.snapshot_ = std::move(metabase);
  object.key_ = key;
  object.adsPath_ = adsPath;
  while (object.adsPath_.size() > 1 && object.adsPath_.back() == '/') object.adsPath_.pop_back();
  object.depth_ = depth;
  return true;
}

}  // namespace policy
