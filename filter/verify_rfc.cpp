// Framing rules of the raw request head (version line, line ends, header
// names before any '=') and where the request body starts.
#include "filter/verify_rfc.h"

#include <cstdio>
#include <cstring>

#include "filter/head_marks.h"
#include "filter/reporting.h"
#include "filter/request_info.h"
#include "filter/user_agent.h"

namespace {

constexpr char VERSION_MARK[] = "HTTP/1.";
constexpr uint32_t VERSION_MARK_LENGTH = sizeof VERSION_MARK - 1;
// A header name must end with its colon within this many bytes.
constexpr uint32_t HEADER_NAME_COLUMNS = 128;

// By HeadRule, from HEAD_NO_VERSION.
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
static_assert(sizeof RULE_MESSAGES / sizeof *RULE_MESSAGES == HEAD_TRAILING_VERSION - HEAD_NO_VERSION);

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
  const RuleMessage& text = RULE_MESSAGES[rule - HEAD_NO_VERSION];
  char userAgent[USER_AGENT_TEXT_SIZE];
  if (find_user_agent(head.record, userAgent, sizeof userAgent)) {
    format_message(head.message, text.withAgent, userAgent);
  } else {
    format_message(head.message, "%s", text.withoutAgent);
  }
  return report(head, source);
}

}  // namespace

HeadVerdict check_head(const char* data, uint32_t length) {
  HeadVerdict verdict{};
  if (data == nullptr) {
    verdict.rule = HEAD_NO_VERSION;
    return verdict;
  }
  uint32_t start = 0;
  while (start < length && (data[start] == '\r' || data[start] == '\n')) ++start;
  verdict.start = start;
  // The version is looked for up to the first zero byte: the first mark in
  // the whole data counts when no zero comes before its end (any mark before
  // the zero would be the first one). Only the request line is read twice.
  const auto* mark =
      static_cast<const char*>(memmem(data + start, length - start, VERSION_MARK, VERSION_MARK_LENGTH));
  if (mark == nullptr ||
      std::memchr(data + start, '\0', static_cast<size_t>(mark + VERSION_MARK_LENGTH - (data + start))) !=
          nullptr) {
    verdict.rule = HEAD_NO_VERSION;
    return verdict;
  }
  const auto version = static_cast<uint32_t>(mark - data);
  verdict.version = version;

  // The byte after the version digit; data that end there count as a zero.
  const uint32_t afterDigit = version + VERSION_MARK_LENGTH + 1;
  verdict.trailing = afterDigit < length ? static_cast<unsigned char>(data[afterDigit]) : 0;
  if (verdict.trailing != '\r') {
    verdict.rule = HEAD_TRAILING_VERSION;
    return verdict;
  }

  bool lineAccounted = true;  // the version line needs no colon
  uint32_t lineStart = version;
  // ':' and '=' count only until the line is accounted for; after that only
  // the line's end is looked for.
  const NextHeadMark next_mark = next_head_mark();
  for (uint32_t i = next_mark(data, version, length, !lineAccounted); i < length;
       i = next_mark(data, i + 1, length, !lineAccounted)) {
    switch (data[i]) {
      case '\0':
        verdict.rule = HEAD_NO_NULLS;
        return verdict;
      case '\n':
        verdict.rule = HEAD_BARE_LF;
        return verdict;
      case '\r':
        if (i + 1 >= length || data[i + 1] != '\n') {
          verdict.rule = HEAD_BARE_CR;
          return verdict;
        }
        if (!lineAccounted) {
          verdict.rule = HEAD_UNACCOUNTED;
          return verdict;
        }
        if (i + 3 < length && data[i + 2] == '\r' && data[i + 3] == '\n') {
          verdict.body = i + 4;
          return verdict;
        }
        ++i;  // over the LF
        lineStart = i + 1;
        lineAccounted = false;
        break;
      case ':':
        // Its column in the line, counted from 1.
        if (i - lineStart + 1 < HEADER_NAME_COLUMNS) lineAccounted = true;
        break;
      case '=':
        verdict.rule = HEAD_EQUALS_BEFORE_COLON;
        return verdict;
      default:
        break;
    }
  }
  verdict.body = lineStart;
  return verdict;
}

char* VerifyRFC(HTTP_FILTER_CONTEXT* pfc, char* data, uint32_t length) {
  const HeadVerdict verdict = check_head(data, length);
  if (verdict.rule == HEAD_PASSES) return data + verdict.body;

  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  char scratch[MESSAGE_SIZE];
  HeadReport head{pfc, record, record != nullptr ? record->message : scratch, data,
                  data != nullptr ? length : 0};
  // The source text is copied only for a report.
  char source[MESSAGE_SIZE];
  if (data == nullptr) return report_rule(head, HEAD_NO_VERSION, "");
  if (verdict.rule == HEAD_NO_VERSION) {
    source_text(head, verdict.start, source, sizeof source);
    return report_rule(head, HEAD_NO_VERSION, source);
  }
  if (verdict.rule == HEAD_UNACCOUNTED) return report_rule(head, HEAD_UNACCOUNTED, nullptr);
  source_text(head, verdict.version, source, sizeof source);
  if (verdict.rule == HEAD_TRAILING_VERSION) {
    format_message(
        head.message,
        "Failed in VerifyRFC - Illegal data trailing HTTP/1.X (0x%02X).  RFC 2616 Section 2.2 requires a "
        "CRLF (0xD 0xA) to follow HTTP version information.",
        verdict.trailing);
    return report(head, source);
  }
  return report_rule(head, verdict.rule, source);
}
