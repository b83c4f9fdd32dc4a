// The notification dispatcher: buffers raw request bytes, runs the
// inspection pipeline once per request at URL mapping, counts violations
// and either lets the request pass or has the block response sent.
#include "filter/dispatch.h"

#include <cstring>

#include "filter/block_response.h"
#include "filter/content_checks.h"
#include "filter/counters.h"
#include "filter/guarded_heap.h"
#include "filter/request_info.h"
#include "filter/request_record.h"
#include "filter/size_checks.h"
#include "filter/text_ops.h"
#include "filter/verify_rfc.h"

namespace {

constexpr DWORD DISPATCHED_NOTIFICATIONS =
    SF_NOTIFY_READ_RAW_DATA | SF_NOTIFY_PREPROC_HEADERS | SF_NOTIFY_URL_MAP | SF_NOTIFY_END_OF_REQUEST;

RequestInfo* record_for(HTTP_FILTER_CONTEXT* pfc) {
  if (pfc->pFilterContext != nullptr) return request_of(pfc);
  auto* record = static_cast<RequestInfo*>(pfc->AllocMem(pfc, sizeof(RequestInfo), 0));
  if (record == nullptr) return nullptr;
  std::memset(record, 0, sizeof *record);
  pfc->pFilterContext = record;
  return record;
}

// Drops everything the filter holds for the request and clears the context,
// so a kept-alive connection's next request starts with a fresh record.
void release_record(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr) return;
  sfree(record->rawData);
  record->rawData = nullptr;
  record->body = nullptr;
  release_policy_root(record->policyRoot);
  record->policyRoot = nullptr;
  pfc->pFilterContext = nullptr;
}

DWORD conclude_failed_step(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  if (record->status == 0) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  if (record->urlPolicy == nullptr || record->webPolicy == nullptr || record->webPolicy->testMode != 0) {
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  SendBlockResponse(record, pfc);
  return SF_STATUS_REQ_FINISHED;
}

// The post-data total saturates: a body past 4 GB must not wrap under the limit.
void add_to_total(RequestInfo* record, uint32_t bytes) {
  record->rawTotal = bytes > UINT32_MAX - record->rawTotal ? UINT32_MAX : record->rawTotal + bytes;
}

void fail_unbuffered(RequestInfo* record) {
  // The bytes could not be kept, so they cannot be inspected: refuse the
  // request rather than let it through unchecked.
  if (record->status == 0) record->status = 406;
  // Before URL mapping the site is not known yet; it is counted there.
  if (record->webPolicy != nullptr) count_violation(record->siteId, COUNTER_RFC);
}

// Verifies the buffered head and keeps only the body bytes. False after a
// violation (status set, counted).
bool verify_and_cut_to_body(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  char* start = VerifyRFC(pfc, record->rawData, record->rawLength);
  if (start == nullptr) {
    record->status = 406;
    count_violation(record->siteId, COUNTER_RFC);
    return false;
  }
  uint32_t bodyLength = record->rawLength - static_cast<uint32_t>(start - record->rawData);
  auto* body = static_cast<char*>(smalloc(bodyLength + 1));
  if (body == nullptr) {
    fail_unbuffered(record);
    return false;
  }
  std::memcpy(body, start, bodyLength);
  sfree(record->rawData);
  record->rawData = body;
  record->rawLength = bodyLength;
  add_to_total(record, bodyLength);
  record->body = body;
  return true;
}

// Every byte is written back (changed or not), so the loop vectorises.
bool is_form_post(const RequestInfo* record) {
  return record->headers != nullptr && std::strstr(record->headers, "X-WWW-FORM-URLENCODED") != nullptr;
}

// Post-data checks on the body buffer, as it came and, for a form post,
// decoded. False when the step failed (status set).
bool check_body(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  char* text = record->rawData;
  uint32_t length = record->rawLength;
  if (text == nullptr) return true;
  upper_case(text, length);
  CheckPostData(pfc, text, length, 0);
  if (record->status != 0) return false;
  if (!is_form_post(record) || length == 0) return true;
  auto* copy = static_cast<char*>(smalloc(length + 1));
  if (copy == nullptr) {
    fail_unbuffered(record);
    return false;
  }
  std::memcpy(copy, text, length);
  int decodedLength = DecodeUrl(pfc, copy, length);
  if (decodedLength < 0) {
    record->status = 406;
    count_violation(record->siteId, COUNTER_RFC);
  } else {
    // An escaped lower-case letter comes out lower-case; keywords are upper-case.
    upper_case(copy, static_cast<size_t>(decodedLength));
    CheckPostData(pfc, copy, static_cast<uint32_t>(decodedLength), 1);
  }
  sfree(copy);
  return record->status == 0;
}

bool contains_negotiated_auth(const char* text, uint32_t length) {
  static const char* const prefixes[] = {"AUTHORIZATION: NTLM", "AUTHORIZATION: NEGOTIATE"};
  for (const char* prefix : prefixes) {
    if (memmem(text, length, prefix, std::strlen(prefix)) != nullptr) return true;
  }
  return false;
}

DWORD on_read_raw_data(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
  RequestInfo* record = record_for(pfc);
  if (record == nullptr) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  const uint32_t incoming = raw->pvInData != nullptr ? raw->cbInData : 0;
  uint32_t keep = record->rawLength;
  if (record->body != nullptr) {
    uint32_t overlap = longestKeywordLength.load(std::memory_order_relaxed);
    if (overlap < keep) keep = overlap;
  }
  auto* buffer = static_cast<char*>(smalloc(static_cast<size_t>(keep) + incoming + 1));
  if (buffer == nullptr) {
    fail_unbuffered(record);
    return record->urlPolicy != nullptr ? conclude_failed_step(record, pfc) : SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  if (keep > 0) std::memcpy(buffer, record->rawData + (record->rawLength - keep), keep);
  if (incoming > 0) std::memcpy(buffer + keep, raw->pvInData, incoming);
  sfree(record->rawData);
  record->rawData = buffer;
  record->rawLength = keep + incoming;
  if (record->body != nullptr) {
    record->body = buffer;
    add_to_total(record, incoming);
  }

  if (record->urlPolicy == nullptr) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  if (record->body == nullptr) {
    if (!verify_and_cut_to_body(record, pfc)) return conclude_failed_step(record, pfc);
  } else if (record->authRechecked == 0 && record->headers != nullptr &&
             contains_negotiated_auth(record->headers, std::strlen(record->headers)) &&
             contains_negotiated_auth(record->rawData, record->rawLength)) {
    record->authRechecked = 1;
    if (!verify_and_cut_to_body(record, pfc)) return conclude_failed_step(record, pfc);
  }
  if (!check_body(record, pfc)) return conclude_failed_step(record, pfc);
  return SF_STATUS_REQ_NEXT_NOTIFICATION;
}

struct RequestCheck {
  int (*check)(HTTP_FILTER_CONTEXT*);
  int counter;
};

constexpr RequestCheck REQUEST_CHECKS[] = {
    {CheckBuffers, COUNTER_BUFFERS},   {CheckMethods, COUNTER_METHODS}, {CheckHighBit, COUNTER_HIGHBIT},
    {CheckKeywords, COUNTER_KEYWORDS}, {CheckFolders, COUNTER_FOLDERS}, {CheckFileExists, COUNTER_FILES},
};

DWORD on_url_map(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_URL_MAP* urlMap) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlMapPending == 0) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  record->urlMapPending = 0;

  if (record->policyRoot == nullptr) record->policyRoot = acquire_policy_root();
  if (BuildRI(urlMap, pfc, record) == 0) {
    if (record->status != 0) return conclude_failed_step(record, pfc);
    // No policy for this site: nothing more to see for this request.
    release_record(pfc);
    pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, DISPATCHED_NOTIFICATIONS, 0);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  if (record->urlPolicy == nullptr) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  // A buffering failure before the site was known.
  if (record->status != 0) {
    count_violation(record->siteId, COUNTER_RFC);
    return conclude_failed_step(record, pfc);
  }

  if (record->body == nullptr) {
    if (record->rawData == nullptr) {
      // Nothing was buffered for the head: later bytes are body bytes.
      record->rawData = static_cast<char*>(smalloc(1));
      if (record->rawData == nullptr) {
        fail_unbuffered(record);
        return conclude_failed_step(record, pfc);
      }
      record->rawLength = 0;
      record->body = record->rawData;
    } else if (!verify_and_cut_to_body(record, pfc)) {
      return conclude_failed_step(record, pfc);
    }
  }
  if (!check_body(record, pfc)) return conclude_failed_step(record, pfc);

  for (const RequestCheck& step : REQUEST_CHECKS) {
    if (step.check(pfc) == 0) {
      count_violation(record->siteId, step.counter);
      return conclude_failed_step(record, pfc);
    }
  }
  return conclude_failed_step(record, pfc);
}

}  // namespace

DWORD dispatch_notification(HTTP_FILTER_CONTEXT* pfc, DWORD notificationType, void* notification) {
  switch (notificationType) {
    case SF_NOTIFY_READ_RAW_DATA:
      return on_read_raw_data(pfc, static_cast<HTTP_FILTER_RAW_DATA*>(notification));
    case SF_NOTIFY_PREPROC_HEADERS: {
      RequestInfo* record = record_for(pfc);
      if (record != nullptr) record->urlMapPending = 1;
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
    }
    case SF_NOTIFY_URL_MAP:
      return on_url_map(pfc, static_cast<HTTP_FILTER_URL_MAP*>(notification));
    case SF_NOTIFY_END_OF_REQUEST:
      release_record(pfc);
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
    default:
      return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
}
