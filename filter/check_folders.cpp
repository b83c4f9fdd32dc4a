// CheckFolders: the mapped physical path must lie under one of the site's
// allowed folders (a plain prefix match).
#include <cstring>

#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/request_info.h"

namespace {
// Caps how much of the mapped path is compared; a folder entry longer than this can never match.
constexpr uint32_t COMPARED_PATH_LENGTH = POLICY_TEXT_SIZE - 1;
}

int CheckFolders(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->webPolicy == nullptr) return 1;
  if (record->physicalPath == nullptr || record->physicalPathLength == 0) return 1;
  uint32_t length = record->physicalPathLength;
  if (length > COMPARED_PATH_LENGTH) length = COMPARED_PATH_LENGTH;
  const StringArray& folders = record->webPolicy->folders;
  for (uint32_t i = 0; i < folders.count; ++i) {
    // The length test comes first so that memcmp never reads past the compared part of the path.
    if (folders.lengths[i] <= length &&
        std::memcmp(record->physicalPath, folders.strings[i], folders.lengths[i]) == 0) {
      return 1;
    }
  }
  // An empty folder list also ends here, so a site without folders refuses every request that has
  // a mapped path.
  report_check_violation(pfc, record, 406,
                         {VIOLATION_FOLDER, 0, 0, 0, nullptr, record->physicalPath, nullptr});
  return 0;
}
