// The metabase file parsed once per version: every directory object bound or
// refreshed while the file stays as it was shares one read-only parse, and a
// new parse is made only when the file changed (replaced by a writer of any
// process, or edited in place).
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/metabase.h"

namespace adsi {

// One parse of the file, its keys found by path without walking the
// sibling lists (a service with many sites has them all as siblings).
class MetabaseSnapshot {
 public:
  explicit MetabaseSnapshot(std::unique_ptr<platform::Metabase> metabase);
  // As Metabase::find: the key at a '/'-separated path from the top, names
  // compared without regard to letter case, the first of equal names taken.
  platform::MetabaseKey find(std::string_view path) const;

 private:
  std::unique_ptr<platform::Metabase> metabase_;
  std::unordered_map<std::string, platform::MetabaseKey> byPath_;  // lower-cased "LM/W3SVC/1"
};

using Snapshot = std::shared_ptr<const MetabaseSnapshot>;

// The file as it is now; null when it cannot be read or is not a metabase.
Snapshot current_metabase();

}  // namespace adsi
