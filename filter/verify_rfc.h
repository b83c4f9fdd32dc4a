// Framing rules of the raw request head; finds where the body starts.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

// Which framing rule a head breaks, in the order they are checked.
enum HeadRule {
  HEAD_PASSES,
  HEAD_NO_VERSION,
  HEAD_NO_NULLS,
  HEAD_BARE_LF,
  HEAD_BARE_CR,
  HEAD_UNACCOUNTED,
  HEAD_EQUALS_BEFORE_COLON,
  HEAD_TRAILING_VERSION,
};

struct HeadVerdict {
  HeadRule rule;
  uint32_t start;          // past the line ends before the request line
  uint32_t version;        // where "HTTP/1." begins (all but HEAD_NO_VERSION)
  unsigned char trailing;  // the byte after the version digit, 0 past the data
  uint32_t body;           // HEAD_PASSES: where VerifyRFC's answer points
};

// The rules alone, nothing reported: what VerifyRFC decides. Never reads
// past data + length.
HeadVerdict check_head(const char* data, uint32_t length);

// The first byte after the blank line that ends the head; when the data hold
// no blank line, the start of the last line begun; NULL after a reported
// violation. Never reads past data + length.
char* VerifyRFC(HTTP_FILTER_CONTEXT* pfc, char* data, uint32_t length);
