// CheckFileExists: where the URL policy asks for it, the mapped file or
// folder must exist; a path the server may not look at passes.
#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/request_info.h"
#include "platform/files.h"

int CheckFileExists(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr || record->urlPolicy->checkFileExists == 0) return 1;
  if (record->physicalPathLength != 0) {
    // The file system is case-sensitive: ask with the path as mapped.
    const char* path = record->mappedPath != nullptr ? record->mappedPath : record->physicalPath;
    if (GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES) return 1;
    const DWORD error = GetLastError();
    if (error == ERROR_ACCESS_DENIED || error == ERROR_BAD_NETPATH) return 1;
  }
  report_check_violation(pfc, record, 404,
                         {VIOLATION_FILE_NOT_FOUND, 1, 0, 0, nullptr, record->physicalPath, nullptr});
  return 0;
}
