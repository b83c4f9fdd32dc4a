// Framing rules of the raw request head (version line, line ends, header
// names before any '=') and where the request body starts.
#include "filter/verify_rfc.h"

#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/reporting.h"
#include "filter/request_info.h"
#include "filter/user_agent.h"
#include "filter/vector_cap.h"

namespace {

constexpr char VERSION_MARK[] = "HTTP/1.";
constexpr uint32_t VERSION_MARK_LENGTH = sizeof VERSION_MARK - 1;
// A header name must end with its colon within this many bytes.
constexpr uint32_t HEADER_NAME_COLUMNS = 128;

enum HeadRule { NO_VERSION, NO_NULLS, BARE_LF, BARE_CR, UNACCOUNTED, EQUALS_BEFORE_COLON };

struct RuleMessage {
  const char* withAgent;
  const char* withoutAgent;
};

constexpr RuleMessage RULE_MESSAGES[] = {
    {"Failed in VerifyRFC(No HTTP/1.X - %s)", "Failed in VerifyRFC(No HTTP/1.X - No Useragent)"},
    {"Failed in VerifyRFC( no NULLS - %s)", "Failed in VerifyRFC( no NULLS - No Useragent)"},
    {"Failed in VerifyRFC( no /n's without a leading /r - %s)",
     "Failed in VerifyRFC( no /n's without a leading /r - No Useragent)"},
    {"Failed in VerifyRFC( no /r's without /n's - %s)",
     "Failed in VerifyRFC( no /r's without /n's - No Useragent)"},
    {"Failed in VerifyRFC( no unaccounted for entities - %s)",
     "Failed in VerifyRFC( no unaccounted for entities - No Useragent)"},
    {"Failed in VerifyRFC( no = without a state - %s)",
     "Failed in VerifyRFC( no = without a state - No Useragent)"},
};

struct HeadReport {
  HTTP_FILTER_CONTEXT* pfc;
  RequestInfo* record;
  char* message;
  const char* data;
  uint32_t length;
};

// The source text of a report: the data from `from` up to a zero byte or
// the end, bounded, so the report never reads past the data.
void source_text(const HeadReport& head, uint32_t from, char* out, size_t size) {
  size_t available = head.length - from;
  size_t length = strnlen(head.data + from, available < size - 1 ? available : size - 1);
  std::memcpy(out, head.data + from, length);
  out[length] = '\0';
}

char* report(const HeadReport& head, const char* source) {
  ReportViolation(head.pfc, head.message, MESSAGE_SIZE, 6, 4, 0, 0, source,
                  head.record != nullptr ? head.record->url : nullptr, nullptr, head.message);
  return nullptr;
}

char* report_rule(const HeadReport& head, HeadRule rule, const char* source) {
  char userAgent[USER_AGENT_TEXT_SIZE];
  if (find_user_agent(head.record, userAgent, sizeof userAgent)) {
    format_message(head.message, RULE_MESSAGES[rule].withAgent, userAgent);
  } else {
    format_message(head.message, "%s", RULE_MESSAGES[rule].withoutAgent);
  }
  return report(head, source);
}

bool is_head_mark(char c) { return c == '\0' || c == '\n' || c == '\r' || c == ':' || c == '='; }

// The first byte at or after `from` that a head rule looks at (a zero, a
// line end, ':' or '='); `length` when there is none. Header values are
// mostly long runs of other bytes, so they are skipped sixteen at a time.
uint32_t next_head_mark(const char* data, uint32_t from, uint32_t length) {
#if defined(__SSE2__)
  const bool sse2 = sse2_allowed();
  for (; sse2 && from + 16 <= length; from += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i marks = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))),
        _mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8(':'))),
            _mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
    const auto found = static_cast<unsigned>(_mm_movemask_epi8(marks));
    if (found != 0) return from + static_cast<uint32_t>(std::countr_zero(found));
  }
#endif
  while (from < length && !is_head_mark(data[from])) ++from;
  return from;
}

}  // namespace

char* VerifyRFC(HTTP_FILTER_CONTEXT* pfc, char* data, uint32_t length) {
  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  char scratch[MESSAGE_SIZE];
  HeadReport head{pfc, record, record != nullptr ? record->message : scratch, data,
                  data != nullptr ? length : 0};
  char source[MESSAGE_SIZE];
  if (data == nullptr) return report_rule(head, NO_VERSION, "");

  uint32_t start = 0;
  while (start < length && (data[start] == '\r' || data[start] == '\n')) ++start;
  // The version is looked for up to the first zero byte.
  uint32_t textEnd = start + static_cast<uint32_t>(strnlen(data + start, length - start));
  auto* mark = static_cast<char*>(memmem(data + start, textEnd - start, VERSION_MARK, VERSION_MARK_LENGTH));
  if (mark == nullptr) {
    source_text(head, start, source, sizeof source);
    return report_rule(head, NO_VERSION, source);
  }
  const uint32_t version = static_cast<uint32_t>(mark - data);
  // The source text is copied only for a report: a clean head costs no copy.
  auto from_version = [&]() -> const char* {
    source_text(head, version, source, sizeof source);
    return source;
  };

  // The byte after the version digit; data that end there count as a zero.
  const uint32_t afterDigit = version + VERSION_MARK_LENGTH + 1;
  unsigned char trailing = afterDigit < length ? static_cast<unsigned char>(data[afterDigit]) : 0;
  if (trailing != '\r') {
    format_message(
        head.message,
        "Failed in VerifyRFC - Illegal data trailing HTTP/1.X (0x%02X).  RFC 2616 Section 2.2 requires a "
        "CRLF (0xD 0xA) to follow HTTP version information.",
        trailing);
    return report(head, from_version());
  }

  bool lineAccounted = true;  // the version line needs no colon
  uint32_t lineStart = version;
  for (uint32_t i = next_head_mark(data, version, length); i < length;
       i = next_head_mark(data, i + 1, length)) {
    switch (data[i]) {
      case '\0':
        return report_rule(head, NO_NULLS, from_version());
      case '\n':
        return report_rule(head, BARE_LF, from_version());
      case '\r':
        if (i + 1 >= length || data[i + 1] != '\n') return report_rule(head, BARE_CR, from_version());
        if (!lineAccounted) return report_rule(head, UNACCOUNTED, nullptr);
        if (i + 3 < length && data[i + 2] == '\r' && data[i + 3] == '\n') return data + i + 4;
        ++i;  // over the LF
        lineStart = i + 1;
        lineAccounted = false;
        break;
      case ':':
        // Its column in the line, counted from 1.
        if (i - lineStart + 1 < HEADER_NAME_COLUMNS && !lineAccounted) lineAccounted = true;
        break;
      case '=':
        if (!lineAccounted) return report_rule(head, EQUALS_BEFORE_COLON, from_version());
        break;
      default:
        break;
    }
  }
  return data + lineStart;
}
