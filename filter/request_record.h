// Filling the request record from the server, percent-decoding, and cutting
// a text at a separator byte.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

constexpr uint32_t SERVER_VARIABLE_LIMIT = 16383;

// 1 when the record is complete; 0 with status 0 when the site has no web
// policy; 0 with status 406 after a reported and counted violation. Reads the
// site's policy from the record's policyRoot.
int BuildRI(HTTP_FILTER_URL_MAP* urlMap, HTTP_FILTER_CONTEXT* pfc, struct RequestInfo* record);

// Decodes `length` bytes of `text` in place (zero bytes included; '+' is a
// space, as in every form-encoded text) and terminates the result. Returns the decoded length, or -1 after a
// reported RFC violation (the caller counts it).
int DecodeUrl(HTTP_FILTER_CONTEXT* pfc, char* text, uint32_t length);
// DecodeUrl into `copy` (length + 1 bytes, apart from `text`, which stays as
// it is), upper-cased as it is written: the copy is what DecodeUrl and then
// upper_case would leave, in one pass; a report is the same too.
int decode_upper_cased_copy(HTTP_FILTER_CONTEXT* pfc, const char* text, uint32_t length, char* copy);
// True when DecodeUrl would leave `length` bytes of `text` as they are and
// report nothing: no '%', no '+' and, under the RFC rules, no byte below 0x21
// or 0x7F.
bool decodes_to_itself(const char* text, uint32_t length, bool rfcCheck);

struct SplitArray {
  char** strings;
  uint32_t* lengths;
  uint32_t count;
  char separator;
};

uint32_t split_by_char(const char* data, uint32_t length, SplitArray* split);
void free_split(SplitArray* split);
