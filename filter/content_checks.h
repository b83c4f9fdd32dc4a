// What the request contains: method, forbidden bytes, keywords, folder,
// file existence.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

struct RequestInfo;

int CheckMethods(HTTP_FILTER_CONTEXT* pfc);
int CheckHighBit(HTTP_FILTER_CONTEXT* pfc);
int CheckKeywords(HTTP_FILTER_CONTEXT* pfc);
int CheckFolders(HTTP_FILTER_CONTEXT* pfc);
int CheckFileExists(HTTP_FILTER_CONTEXT* pfc);

// Looks at positions n, n-1, ..., 0 of `text` and returns the first byte
// flagged in the URL policy's table, or NULL. text[n] must be readable: the
// server texts (n = their size) are followed by one more zero byte, post data
// and the decoded query (n = their length) by their terminator.
const unsigned char* find_flagged_byte(const char* text, int table, RequestInfo* record, uint32_t n);
// Sets status 406 and reports the flagged byte `hit` of `source`.
void report_flagged_byte(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int location, const char* source,
                         const unsigned char* hit);
