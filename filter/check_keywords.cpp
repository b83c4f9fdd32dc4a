// CheckKeywords: the first keyword in list order found in a part its mask
// names (URL, query string as sent or decoded, headers).
#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/keyword_matcher.h"
#include "filter/request_info.h"

namespace {

constexpr size_t KEYWORD_DETAIL_SIZE = 100;  // at most 99 characters

struct KeywordPart {
  const char* text;
  uint32_t length;
  uint8_t mask;
  int location;
};

uint32_t text_length(uint32_t size) { return size > 0 ? size - 1 : 0; }

}  // namespace

int CheckKeywords(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr) return 1;
  const UrlPolicy* policy = record->urlPolicy;
  if (policy->keywords.count == 0) return 1;

  // In the order one keyword's parts are looked at: for the same keyword an
  // earlier part wins, so a later part needs a strictly earlier keyword.
  const KeywordPart parts[] = {
      {record->url, text_length(record->urlSize), MASK_URL, 1},
      {record->query, text_length(record->querySize), MASK_QUERY, 2},
      {record->decodedQuery, record->decodedQueryLength, MASK_QUERY, 2},
      {record->headers, record->headersSize, MASK_HEADERS, 3},
  };
  int best = -1;
  const KeywordPart* where = nullptr;
  for (const KeywordPart& part : parts) {
    if (part.text == nullptr) continue;
    const uint32_t before = best >= 0 ? static_cast<uint32_t>(best) : policy->keywords.count;
    const int found = find_first_keyword(policy->keywordMatcher, policy->keywords, part.mask, part.text,
                                         part.length, before);
    if (found >= 0) {
      best = found;
      where = &part;
    }
  }
  if (best < 0) return 1;

  char detail[KEYWORD_DETAIL_SIZE];
  const uint32_t k = static_cast<uint32_t>(best);
  copy_piece(detail, sizeof detail, policy->keywords.strings[k] + 1, policy->keywords.lengths[k] - 1);
  report_check_violation(pfc, record, 406,
                         {VIOLATION_KEYWORD, where->location, 0, 0, where->text, nullptr, detail});
  return 0;
}
