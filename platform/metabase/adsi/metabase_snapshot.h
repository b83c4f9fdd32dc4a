// The metabase file parsed once per version: every directory object bound or
// refreshed while the file stays as it was shares one read-only parse, and a
// new parse is made only when the file changed (replaced by a writer of any
// process, or edited in place).
#pragma once
#include <memory>

#include "platform/metabase.h"

namespace adsi {

using Snapshot = std::shared_ptr<const platform::Metabase>;

// The file as it is now; null when it cannot be read or is not a metabase.
Snapshot current_metabase();

}  // namespace adsi
