// The name=value variable rule shared by the query string and post data,
// with RFC 2396's rule against unencoded ampersands.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

struct RequestInfo;

enum VariableRuleResult { VARIABLES_PASS = 0, VARIABLES_TOO_LONG, VARIABLES_BARE_AMPERSAND };

// Measures every variable of text[0, length) against the URL policy's
// QueryVariable and QueryData limits; with `ampersandRule` a piece without
// '=' before a later '=' is the ampersand violation. A violation is reported
// (status 406) and named by the result. Runs in linear time.
VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule);
