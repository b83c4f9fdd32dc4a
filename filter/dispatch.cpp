// The notification dispatcher: buffers raw request bytes, runs the
// inspection pipeline once per request at URL mapping, counts violations
// and either lets the request pass or has the block response sent.
#include "filter/dispatch.h"

#include <cstring>

#include "filter/block_response.h"
#include "filter/content_checks.h"
#include "filter/counters.h"
#include "filter/first_load.h"
#include "filter/guarded_heap.h"
#include "filter/request_info.h"
#include "filter/request_record.h"
#include "filter/size_checks.h"
#include "filter/upper_case_long.h"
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
  sfree_for_reuse(record->rawData);
  record->rawData = nullptr;
  record->body = nullptr;
  release_policy_root(record->policyRoot, record->policyShard);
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

// Nothing more of this request is buffered or checked as raw data: its
// buffer goes, and the server is asked to stop sending raw data, so a long
// request costs nothing more.
void stop_raw_data(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  sfree_for_reuse(record->rawData);
  record->rawData = nullptr;
  record->rawLength = 0;
  record->rawCapacity = 0;
  record->body = nullptr;
  record->rawIgnored = 1;
  pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, SF_NOTIFY_READ_RAW_DATA, 0);
}

// Verifies the buffered head and keeps only the body bytes, chunk framing
// taken off. False after a violation (status set, counted); the violation is
// reported once and the rest of the request is not buffered any more.
bool verify_and_cut_to_body(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  char* data = record->body != nullptr ? record->body : record->rawData;
  char* start = VerifyRFC(pfc, data, record->rawLength);
  if (start == nullptr) {
    record->status = 406;
    count_violation(record->siteId, COUNTER_RFC);
    stop_raw_data(record, pfc);
    return false;
  }
  body_stream_start(&record->stream, record->headers);
  uint32_t bodyLength = record->rawLength - static_cast<uint32_t>(start - data);
  if (record->stream.chunked != 0) bodyLength = dechunk(&record->stream.chunks, start, bodyLength);
  // The body stays where it is in the head's buffer: neither a second
  // body-sized buffer (a large body's pages again) nor a move of every byte.
  start[bodyLength] = '\0';
  record->rawLength = bodyLength;
  add_to_total(record, bodyLength);
  record->body = start;
  return true;
}

// Every byte is written back (changed or not), so the loop vectorises.
bool is_form_post(const RequestInfo* record) {
  return record->headers != nullptr && std::strstr(record->headers, "X-WWW-FORM-URLENCODED") != nullptr;
}

// Post-data checks on the body buffer, as it came and, for a form post,
// decoded. The bytes kept from the previous read come first; the decoded copy
// starts at an escape boundary among them, so an escaped keyword split across
// the reads is whole in it. False when the step failed (status set).
bool check_body(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  char* text = record->body;
  uint32_t length = record->rawLength;
  if (text == nullptr) return true;
  BodyStream& stream = record->stream;
  const uint32_t seen = stream.seen < length ? stream.seen : length;
  upper_case_long(text + seen, length - seen);  // the kept bytes are upper-case already
  CheckPostData(pfc, text, length, 0, seen);
  if (record->status != 0) return false;
  // An empty body (every GET) has nothing to decode: the header block is not searched for its type.
  if (length == 0 || !is_form_post(record)) return true;
  const uint32_t from = decode_start(&stream, text, length);
  const bool rfcCheck = record->webPolicy != nullptr && record->webPolicy->rfcCheck != 0;
  if (seen == 0 && from == 0 && decodes_to_itself(text, length, rfcCheck)) {
    // A first read that decodes to itself: the decoded check would see, from
    // the same start, exactly the bytes that just passed as sent, so it is
    // skipped and its variable rule stands where the first one stopped.
    stream.pieces[1] = stream.pieces[0];
    stream.decodeFrom = 0;
    stream.decodedUpTo = length;
    return true;
  }
  const uint32_t decodedBefore = stream.decodedUpTo > from ? stream.decodedUpTo : from;
  // Decoded straight from the body, never cleared first: every byte the
  // checks read is written. An escaped lower-case letter comes out
  // upper-cased, as the keywords are.
  auto* copy = static_cast<char*>(smalloc_unzeroed(length - from + 1));
  if (copy == nullptr) {
    fail_unbuffered(record);
    return false;
  }
  int decodedLength = decode_upper_cased_copy(pfc, text + from, length - from, copy);
  if (decodedLength < 0) {
    record->status = 406;
    count_violation(record->siteId, COUNTER_RFC);
  } else {
    uint32_t decodedSeen = decoded_length(text, length, from, decodedBefore);
    if (decodedSeen > static_cast<uint32_t>(decodedLength))
      decodedSeen = static_cast<uint32_t>(decodedLength);
    CheckPostData(pfc, copy, static_cast<uint32_t>(decodedLength), 1, decodedSeen);
    stream.decodeFrom = from;
    stream.decodedUpTo = length - cut_escape_length(text, length);
  }
  sfree_for_reuse(copy);
  return record->status == 0;
}

bool contains_negotiated_auth(const char* text, uint32_t length) {
  static const char* const prefixes[] = {"AUTHORIZATION: NTLM", "AUTHORIZATION: NEGOTIATE"};
  for (const char* prefix : prefixes) {
    if (memmem(text, length, prefix, std::strlen(prefix)) != nullptr) return true;
  }
  return false;
}

// Appends head bytes to the buffer, which grows by doubling, so a head sent
// in many small pieces is copied a bounded number of times.
bool append_head_bytes(RequestInfo* record, const char* data, uint32_t incoming) {
  const size_t needed = static_cast<size_t>(record->rawLength) + incoming + 1;
  if (record->rawData == nullptr || needed > record->rawCapacity) {
    // At least double the last size, but no more than needed: a request that
    // comes whole in one read takes one buffer of its own size.
    size_t capacity = record->rawCapacity > 0 ? size_t{record->rawCapacity} * 2 : 256;
    if (capacity < needed) capacity = needed;
    if (capacity > UINT32_MAX) capacity = needed;
    // Not cleared: the bytes up to the terminator are written below, and
    // nothing reads past it.
    auto* buffer = static_cast<char*>(smalloc_unzeroed(capacity));
    if (buffer == nullptr) return false;
    if (record->rawLength > 0) std::memcpy(buffer, record->rawData, record->rawLength);
    sfree_for_reuse(record->rawData);
    record->rawData = buffer;
    record->rawCapacity = static_cast<uint32_t>(capacity);
  }
  if (incoming > 0) std::memcpy(record->rawData + record->rawLength, data, incoming);
  record->rawLength += incoming;
  record->rawData[record->rawLength] = '\0';
  return true;
}

// Replaces the body buffer by its last bytes (the overlap) and the new
// body bytes, chunk framing taken off.
bool append_body_bytes(RequestInfo* record, const char* data, uint32_t incoming) {
  const uint32_t keep = body_overlap(longestKeywordLength.load(std::memory_order_relaxed), record->rawLength);
  auto* buffer = static_cast<char*>(smalloc(static_cast<size_t>(keep) + incoming + 1));
  if (buffer == nullptr) return false;
  if (keep > 0) std::memcpy(buffer, record->body + (record->rawLength - keep), keep);
  if (incoming > 0) std::memcpy(buffer + keep, data, incoming);
  uint32_t added = incoming;
  if (record->stream.chunked != 0) added = dechunk(&record->stream.chunks, buffer + keep, incoming);
  buffer[keep + added] = '\0';
  body_stream_shift(&record->stream, record->rawLength - keep, keep);
  sfree_for_reuse(record->rawData);
  record->rawData = buffer;
  record->rawLength = keep + added;
  record->rawCapacity = keep + incoming + 1;
  record->body = buffer;
  add_to_total(record, added);  // body bytes, not framing
  return true;
}

DWORD on_read_raw_data(HTTP_FILTER_CONTEXT* pfc, HTTP_FILTER_RAW_DATA* raw) {
  RequestInfo* record = record_for(pfc);
  if (record == nullptr || record->rawIgnored != 0) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  const uint32_t incoming = raw->pvInData != nullptr ? raw->cbInData : 0;
  const char* data = static_cast<const char*>(raw->pvInData);
  const bool buffered = record->body != nullptr ? append_body_bytes(record, data, incoming)
                                                : append_head_bytes(record, data, incoming);
  if (!buffered) {
    fail_unbuffered(record);
    return record->urlPolicy != nullptr ? conclude_failed_step(record, pfc) : SF_STATUS_REQ_NEXT_NOTIFICATION;
  }

  if (record->urlPolicy == nullptr) return SF_STATUS_REQ_NEXT_NOTIFICATION;
  if (record->body == nullptr) {
    if (!verify_and_cut_to_body(record, pfc)) return conclude_failed_step(record, pfc);
  } else if (record->authRechecked == 0 && record->headers != nullptr &&
             contains_negotiated_auth(record->headers, std::strlen(record->headers)) &&
             contains_negotiated_auth(record->body, record->rawLength)) {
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

  if (record->policyRoot == nullptr) record->policyRoot = acquire_policy_root(&record->policyShard);
  if (record->policyRoot == nullptr && first_load_running()) {
    // No tree yet says whether and how to inspect this request: it waits for
    // the first load rather than pass unseen.
    if (!wait_for_first_load()) {
      release_record(pfc);
      return answer_policies_loading(pfc);
    }
    record->policyRoot = acquire_policy_root(&record->policyShard);
  }
  const int built = BuildRI(urlMap, pfc, record);
  if (built == 0 && record->status == 0) {
    // No policy for this site: nothing more to see for this request.
    release_record(pfc);
    pfc->ServerSupportFunction(pfc, SF_REQ_DISABLE_NOTIFICATIONS, nullptr, DISPATCHED_NOTIFICATIONS, 0);
    return SF_STATUS_REQ_NEXT_NOTIFICATION;
  }
  // Without a URL policy nothing of the request is checked, so its raw data
  // need not be kept either.
  if (record->urlPolicy == nullptr) stop_raw_data(record, pfc);
  if (built == 0) return conclude_failed_step(record, pfc);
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
      record->rawCapacity = 1;
      record->body = record->rawData;
      body_stream_start(&record->stream, record->headers);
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
