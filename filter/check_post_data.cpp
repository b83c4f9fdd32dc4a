// CheckPostData: the running post-data total and its variables, then the
// high-bit bytes and keywords of one body buffer (as sent or decoded).
#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/counters.h"
#include "filter/keyword_matcher.h"
#include "filter/request_info.h"
#include "filter/size_checks.h"
#include "filter/variable_rule.h"

namespace {
constexpr int LOCATION_POST = 4;
}  // namespace

int CheckPostData(HTTP_FILTER_CONTEXT* pfc, const char* text, uint32_t length, int decodedCopy,
                  uint32_t seen) {
  RequestInfo* record = request_of(pfc);
  if (text == nullptr || record == nullptr || record->urlPolicy == nullptr) return 1;
  UrlPolicy* policy = record->urlPolicy;
  const uint32_t* limits = policy->limits;

  if (limits[LIMIT_POSTQUERY] != 0) {
    if (record->rawTotal > limits[LIMIT_POSTQUERY]) {
      report_check_violation(pfc, record, 406,
                             {VIOLATION_BUFFER_SIZE, LOCATION_POST, record->rawTotal, limits[LIMIT_POSTQUERY],
                              text, nullptr, nullptr});
      count_violation(record->siteId, COUNTER_BUFFERS);
      return 0;
    }
    if ((limits[LIMIT_QUERYVARIABLE] != 0 || limits[LIMIT_QUERYDATA] != 0) && length != 0) {
      // Only the text as the client sent it can hold an unencoded ampersand.
      const bool ampersandRule =
          decodedCopy == 0 && record->webPolicy != nullptr && record->webPolicy->rfcCheck != 0;
      VariablePiece& piece = record->stream.pieces[decodedCopy != 0 ? 1 : 0];
      switch (continue_variables(pfc, record, text, length, seen < length ? seen : length, piece,
                                 ampersandRule)) {
        case VARIABLES_PASS:
          break;
        case VARIABLES_TOO_LONG:
          count_violation(record->siteId, COUNTER_BUFFERS);
          return 0;
        case VARIABLES_BARE_AMPERSAND:
          return 0;
      }
    }
  }

  // Body bytes only: the terminator is no post data, and a request without a
  // body has none (a table flagging byte 0 would refuse every request).
  if (policy->highBitEnabled[HIGHBIT_POST] != 0 && length > 0) {
    const unsigned char* hit = find_flagged_byte(text, HIGHBIT_POST, record, length - 1);
    if (hit != nullptr) {
      report_flagged_byte(pfc, record, LOCATION_POST, text, hit);
      count_violation(record->siteId, COUNTER_HIGHBIT);
      return 0;
    }
  }

  const int keyword = find_first_keyword(policy->keywordMatcher, policy->keywords, MASK_POST, text, length,
                                         policy->keywords.count);
  if (keyword >= 0) {
    const char* detail = policy->keywords.strings[keyword] + 1;  // after the mask byte
    report_check_violation(pfc, record, 406, {VIOLATION_KEYWORD, LOCATION_POST, 0, 0, text, nullptr, detail});
    count_violation(record->siteId, COUNTER_KEYWORDS);
    return 0;
  }
  return 1;
}
