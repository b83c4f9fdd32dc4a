// Building the block responses at load (variables filled into the alert
// page) and sending one when a request is blocked.
#include "filter/block_response.h"

#include <bit>
#include <charconv>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/alert_page.h"
#include "filter/counters.h"
#include "filter/guarded_heap.h"
#include "filter/request_info.h"
#include "filter/text_ops.h"
#include "filter/vector_cap.h"

namespace {

constexpr size_t PLACEHOLDER_SIZE = 512;  // "<=name>", at most 511 characters
constexpr size_t LOCATION_HEADER_SIZE = 1024;

struct Text {
  char* data;
  size_t length;
};

// Every occurrence of `placeholder` replaced by `value`, scanning on after
// each inserted value so a value holding its own placeholder cannot loop.
// The result is a new guarded-heap text; {NULL, 0} when memory ran out.
Text replace_all(const char* page, size_t length, const char* placeholder, const char* value) {
  const size_t placeholderLength = std::strlen(placeholder);
  const size_t valueLength = std::strlen(value);
  size_t count = 0;
  for (const char* p = page;
       (p = static_cast<const char*>(memmem(p, length - (p - page), placeholder, placeholderLength))) !=
       nullptr;
       p += placeholderLength) {
    ++count;
  }
  const size_t newLength = length - count * placeholderLength + count * valueLength;
  auto* out = static_cast<char*>(smalloc(newLength + 1));
  if (out == nullptr) return {nullptr, 0};
  char* w = out;
  const char* p = page;
  const char* end = page + length;
  while (const char* hit = static_cast<const char*>(memmem(p, end - p, placeholder, placeholderLength))) {
    std::memcpy(w, p, hit - p);
    w += hit - p;
    std::memcpy(w, value, valueLength);
    w += valueLength;
    p = hit + placeholderLength;
  }
  std::memcpy(w, p, end - p);
  return {out, newLength};
}

// The template with the policy's variables, copied into the tree's pool.
bool fill_page(BlockResponse* response, const UrlPolicy* policy, PolicyPool* pool) {
  Text page{const_cast<char*>(ALERT_PAGE_TEMPLATE), ALERT_PAGE_TEMPLATE_LENGTH};
  bool owned = false;
  if (policy != nullptr) {
    for (const ListNode* node = policy->variables.sentinel.next; node != nullptr; node = node->next) {
      const auto* pair = static_cast<const VariablePair*>(node->data);
      if (pair == nullptr || pair->name == nullptr) continue;
      char placeholder[PLACEHOLDER_SIZE];
      std::snprintf(placeholder, sizeof placeholder, "<=%s>", pair->name);
      if (memmem(page.data, page.length, placeholder, std::strlen(placeholder)) == nullptr) continue;
      Text next = replace_all(page.data, page.length, placeholder, pair->value != nullptr ? pair->value : "");
      if (owned) sfree(page.data);
      if (next.data == nullptr) return false;
      page = next;
      owned = true;
    }
  }
  response->page = pool_strdup(page.data, page.length, pool);
  response->pageLength = static_cast<uint32_t>(page.length);
  if (owned) sfree(page.data);
  return response->page != nullptr;
}

// Pages up to this size are made in a buffer on the stack; larger ones (a
// policy's variables can make it so) on the heap.
constexpr size_t STACK_PAGE_SIZE = 8192;

// `value` in decimal at `out` (as "%d" writes it); the end of what was written.
char* append_decimal(char* out, char* end, long value) { return std::to_chars(out, end, value).ptr; }

// The first "<TRACKIDTOKEN>" in text[0, length), NULL when there is none. A
// page is HTML, where '<' is frequent but "<T" rare (its tags are in lower
// case): the pair is looked for sixteen bytes at a time, then the token.
const char* find_track_id_token(const char* text, size_t length) {
  size_t at = 0;
#if defined(__SSE2__)
  if (sse2_allowed()) {
    const __m128i open = _mm_set1_epi8('<');
    const __m128i t = _mm_set1_epi8(TRACK_ID_TOKEN[1]);
    for (; at + 17 <= length; at += 16) {
      const __m128i first = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
      const __m128i second = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at + 1));
      auto pairs = static_cast<unsigned>(
          _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(first, open), _mm_cmpeq_epi8(second, t))));
      for (; pairs != 0; pairs &= pairs - 1) {
        const size_t start = at + static_cast<size_t>(std::countr_zero(pairs));
        if (start + TRACK_ID_LENGTH <= length &&
            std::memcmp(text + start, TRACK_ID_TOKEN, TRACK_ID_LENGTH) == 0)
          return text + start;
      }
    }
  }
#endif
  return static_cast<const char*>(memmem(text + at, length - at, TRACK_ID_TOKEN, TRACK_ID_LENGTH));
}

char* append_text(char* out, const char* text, size_t length) {
  std::memcpy(out, text, length);
  return out + length;
}

void send_page(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc, const char* page, uint32_t length) {
  static constexpr char TYPE_AND_LENGTH[] = "Content-Type: text/html\r\nContent-Length: ";
  char headers[128];
  char* end = append_text(headers, TYPE_AND_LENGTH, sizeof TYPE_AND_LENGTH - 1);
  end = append_decimal(end, headers + sizeof headers, length);
  end = append_text(end, "\r\n", 3);  // with its zero
  pfc->AddResponseHeaders(pfc, headers, 0);
  char statusLine[64];
  end = append_decimal(statusLine, statusLine + 16, record->status);
  if (record->status == 406) {
    append_text(end, " Not Acceptable", sizeof " Not Acceptable");
  } else {
    append_text(end, " Not Found", sizeof " Not Found");
  }
  pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, statusLine, 0, 0);
  // A HEAD answer is the GET answer's head alone; a body would be read as the
  // start of the next response.
  if (record->method != nullptr && std::strcmp(record->method, "HEAD") == 0) return;

  // The reference id takes the token's place, so the length stays as announced.
  char id[TRACK_ID_LENGTH];
  const size_t idLength = strnlen(record->referenceId, TRACK_ID_LENGTH);
  std::memcpy(id, record->referenceId, idLength);
  std::memset(id + idLength, '0', TRACK_ID_LENGTH - idLength);

  // One pass: the page is copied up to each token, then the id in its place.
  const char* body = page;
  char onStack[STACK_PAGE_SIZE];
  char* copy = nullptr;
  const char* token = find_track_id_token(page, length);
  if (token != nullptr) {
    copy = length <= sizeof onStack ? onStack : static_cast<char*>(smalloc_unzeroed(length));
    if (copy != nullptr) {
      const char* pageEnd = page + length;
      const char* from = page;
      char* out = copy;
      while (token != nullptr) {
        out = append_text(out, from, static_cast<size_t>(token - from));
        out = append_text(out, id, TRACK_ID_LENGTH);
        from = token + TRACK_ID_LENGTH;
        token = find_track_id_token(from, static_cast<size_t>(pageEnd - from));
      }
      append_text(out, from, static_cast<size_t>(pageEnd - from));
      body = copy;
    }
  }
  DWORD bytes = length;
  pfc->WriteClient(pfc, body, &bytes, 0);
  if (copy != onStack) sfree(copy);
}

void send_redirect(HTTP_FILTER_CONTEXT* pfc, const char* target) {
  char location[LOCATION_HEADER_SIZE + 16];
  std::snprintf(location, sizeof location, "Location: %.*s\r\n", static_cast<int>(LOCATION_HEADER_SIZE),
                target);
  pfc->AddResponseHeaders(pfc, location, 0);
  pfc->ServerSupportFunction(pfc, SF_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("302"), 0, 0);
}

}  // namespace

BlockResponse* BuildResponsePage(const char* target, int type, PolicyRoot* root, UrlPolicy* policy) {
  if (root == nullptr) return nullptr;
  if (target == nullptr) target = "";
  // A line break in the target would let the policy write its own headers.
  if (std::strpbrk(target, "\r\n") != nullptr) {
    ReportEventLog(EVENT_RESPONSE_REFUSED, "Block response refused: its target holds a line break (type %d)",
                   type);
    return nullptr;
  }
  auto* response = static_cast<BlockResponse*>(pool_alloc(sizeof(BlockResponse), &root->pool));
  if (response == nullptr || !list_append(response, &root->responses, &root->pool)) return nullptr;
  response->type = type;
  copy_field(response->target, sizeof response->target, target);
  if (!fill_page(response, policy, &root->pool)) return nullptr;
  return response;
}

void SendBlockResponse(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc) {
  if (record == nullptr || pfc == nullptr) return;
  count_violation(record->siteId, COUNTER_BLOCKED);
  const UrlPolicy* policy = record->urlPolicy;
  const BlockResponse* response = nullptr;
  if (policy != nullptr) response = record->status == 406 ? policy->response406 : policy->response404;

  if (response != nullptr && response->type == RESPONSE_REDIRECT) {
    send_redirect(pfc, response->target);
  } else if (response != nullptr && response->type == RESPONSE_PAGE && response->page != nullptr) {
    send_page(record, pfc, response->page, response->pageLength);
  } else {
    // No response of the needed kind, or one of no known type: the client
    // still gets an answer, the page without the policy's variables.
    send_page(record, pfc, ALERT_PAGE_TEMPLATE, static_cast<uint32_t>(ALERT_PAGE_TEMPLATE_LENGTH));
  }
}
