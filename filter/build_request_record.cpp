// Filling the request record at URL mapping: site and policies, upper-cased
// copies of five server variables, the decoded query and the physical path.
#include <cstdio>
#include <cstring>

#include "filter/counters.h"
#include "filter/reporting.h"
#include "filter/request_info.h"
#include "filter/request_record.h"
#include "filter/text_ops.h"
#include "filter/upper_case_copy.h"
#include "filter/url_path.h"
#include "filter/user_agent.h"

namespace {

enum VariableSlot { REMOTE_HOST_VAR, URL_VAR, METHOD_VAR, ALL_RAW_VAR, QUERY_VAR };

struct ServerVariable {
  const char* name;
  int location;           // location code when the variable is too large
  bool urlAsVirtualPath;  // the report names the URL
  const char* failure;    // message format, with the reported size
};

constexpr ServerVariable SERVER_VARIABLES[] = {
    {"REMOTE_HOST", 33, false, "Failed in BuildRI(REMOTE_HOST- size %u )"},
    {"URL", 34, false, "Failed in BuildRI(URL- size %u )"},
    {"REQUEST_METHOD", 35, false, "Failed in BuildRI(REQUEST_METHOD- size %u )"},
    {"ALL_RAW", 36, true, "Failed in BuildRI(ALL_RAW- size %u )"},
    {"QUERY_STRING", 37, true, "Failed in BuildRI(QUERY_STRING- size %u )"},
};

// A copy in the connection's memory, one byte longer than `length`.
char* copy_text(HTTP_FILTER_CONTEXT* pfc, const char* text, size_t length) {
  auto* copy = static_cast<char*>(pfc->AllocMem(pfc, static_cast<DWORD>(length + 1), 0));
  if (copy == nullptr) return nullptr;
  // Every byte is written: the text, then its zero.
  if (length > 0) std::memcpy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

int fail(RequestInfo* record) {
  record->status = 406;
  count_violation(record->siteId, COUNTER_RFC);
  return 0;
}

int fail_too_large(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const ServerVariable& variable,
                   DWORD size) {
  record->status = 406;
  if (&variable == &SERVER_VARIABLES[REMOTE_HOST_VAR] || &variable == &SERVER_VARIABLES[URL_VAR]) {
    // So that a block response can still be found.
    WebPolicy* web = record->webPolicy;
    record->urlPolicy = web->entryCount > 0 ? &web->entries[0] : nullptr;
  }
  std::snprintf(record->message, MESSAGE_SIZE, variable.failure, static_cast<unsigned>(size));
  ReportViolation(pfc, record->message, MESSAGE_SIZE, 2, variable.location, size, SERVER_VARIABLE_LIMIT,
                  nullptr, variable.urlAsVirtualPath ? record->url : nullptr, nullptr, record->message);
  return fail(record);
}

// A URL that is not a path from the root (an RFC 9112 origin form, or "*"
// for OPTIONS) names no folder of the site: it is refused as malformed.
int fail_not_origin_form(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record) {
  record->status = 406;
  char userAgent[USER_AGENT_TEXT_SIZE];
  if (find_user_agent(record, userAgent, sizeof userAgent)) {
    format_message(record->message, "Failed in VerifyRFC( no URL without a leading / - %s)", userAgent);
  } else {
    format_message(record->message, "%s", "Failed in VerifyRFC( no URL without a leading / - No Useragent)");
  }
  ReportViolation(pfc, record->message, MESSAGE_SIZE, VIOLATION_RFC, 4, 0, 0, nullptr, record->url, nullptr,
                  record->message);
  return fail(record);
}

// The same, upper-cased as it is copied.
char* upper_cased_copy(HTTP_FILTER_CONTEXT* pfc, const char* text, size_t length) {
  auto* copy = static_cast<char*>(pfc->AllocMem(pfc, static_cast<DWORD>(length + 1), 0));
  if (copy == nullptr) return nullptr;
  upper_case_copy(copy, text, length);
  copy[length] = '\0';
  return copy;
}

// Reads one variable into `buffer` (SERVER_VARIABLE_LIMIT + 1 bytes) as the
// server gives it. Returns the size to store, counting the terminating zero;
// 0 when the variable is too large (`reported` holds the size asked for).
// Only the bytes read are used, so the buffer is not cleared first: clearing
// it cost 80 KB of stores per request.
DWORD read_variable(HTTP_FILTER_CONTEXT* pfc, const char* name, char* buffer, DWORD& reported) {
  DWORD size = SERVER_VARIABLE_LIMIT;
  BOOL ok = pfc->GetServerVariable(pfc, name, buffer, &size);
  reported = size;
  if (size > SERVER_VARIABLE_LIMIT) return 0;
  // A read that failed otherwise leaves no text: store it as empty.
  if (!ok || size == 0) {
    buffer[0] = '\0';
    return 1;
  }
  buffer[size - 1] = '\0';
  return size;
}

// The physical path without a final '/', except a path that is only "/".
char* copy_path(HTTP_FILTER_CONTEXT* pfc, const char* path, size_t length, bool keepRoot, uint32_t& stored) {
  if (length > 0 && path[length - 1] == '/' && !(keepRoot && length == 1)) --length;
  stored = static_cast<uint32_t>(length);
  return copy_text(pfc, path, length);
}

}  // namespace

int BuildRI(HTTP_FILTER_URL_MAP* urlMap, HTTP_FILTER_CONTEXT* pfc, RequestInfo* record) {
  PolicyRoot* root = record->policyRoot;
  if (root == nullptr) return 0;
  DWORD site = 0;
  pfc->ServerSupportFunction(pfc, SF_REQ_GET_PROPERTY, &site, SF_PROPERTY_INSTANCE_NUM_ID, 0);
  record->siteId = site;
  if (site >= static_cast<DWORD>(MAX_SITES) || root->webs[site] == nullptr) return 0;
  WebPolicy* web = root->webs[site];
  record->webPolicy = web;

  // A variable takes at most SERVER_VARIABLE_LIMIT bytes with its zero: the
  // byte beyond is room for the '/' that roots a URL.
  char buffer[SERVER_VARIABLE_LIMIT + 1];
  for (const ServerVariable& variable : SERVER_VARIABLES) {
    DWORD reported = 0;
    DWORD size = read_variable(pfc, variable.name, buffer, reported);
    if (size == 0) return fail_too_large(pfc, record, variable, reported);
    // The record keeps every variable upper-cased, copied in the same pass,
    // with one more zero after its own: a scan may read up to its size.
    char* copy = upper_cased_copy(pfc, buffer, size);
    if (copy == nullptr) return fail(record);
    switch (&variable - SERVER_VARIABLES) {
      case REMOTE_HOST_VAR:
        record->remoteHost = copy;
        break;
      case URL_VAR:
        record->url = copy;
        record->urlSize = size;
        // Chosen by the canonical path, whatever spelling the host passed on;
        // the URL the checks read stays as given. The buffer's byte beyond
        // the variable's limit leaves room for a leading '/'.
        std::memcpy(buffer, copy, size);
        url_policy_path(buffer, size - 1);
        record->urlPolicy = FindUrlPolicy(buffer, web);
        break;
      case METHOD_VAR:
        record->method = copy;
        record->methodSize = size;
        break;
      case ALL_RAW_VAR:
        // The header block ends with one more line feed, still followed by a zero.
        if (copy[0] != '\0') copy[size - 1] = '\n';
        record->headers = copy;
        record->headersSize = size;
        break;
      case QUERY_VAR: {
        record->query = copy;
        record->querySize = size;
        // Decoded straight into its own copy, which the decoded text never
        // outgrows. An escaped lower-case letter comes out upper-cased, as
        // the keywords are.
        auto* decodedCopy = static_cast<char*>(pfc->AllocMem(pfc, size, 0));
        if (decodedCopy == nullptr) return fail(record);
        int decoded = decode_upper_cased_copy(pfc, copy, size - 1, decodedCopy);
        if (decoded < 0) return fail(record);
        record->decodedQueryLength = static_cast<uint32_t>(decoded);
        record->decodedQuery = decodedCopy;
        break;
      }
    }
  }

  // File checks use the path as the server gave it; comparisons use the
  // filter's upper-cased copy. The server's buffer is never changed.
  const char* path = "";
  size_t length = 0;
  if (urlMap != nullptr && urlMap->pszPhysicalPath != nullptr) {
    path = urlMap->pszPhysicalPath;
    length = urlMap->cbPathBuff > 0 ? strnlen(path, urlMap->cbPathBuff) : std::strlen(path);
  }
  uint32_t mappedLength = 0;
  record->mappedPath = copy_path(pfc, path, length, true, mappedLength);
  record->physicalPath = copy_path(pfc, path, length, false, record->physicalPathLength);
  if (record->mappedPath == nullptr || record->physicalPath == nullptr) return fail(record);
  upper_case(record->physicalPath, record->physicalPathLength);
  if (!is_origin_form(record->url, record->method)) return fail_not_origin_form(pfc, record);
  return 1;
}
