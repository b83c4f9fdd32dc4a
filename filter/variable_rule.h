// The name=value variable rule shared by the query string and post data,
// with RFC 2396's rule against unencoded ampersands.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

struct RequestInfo;

enum VariableRuleResult { VARIABLES_PASS = 0, VARIABLES_TOO_LONG, VARIABLES_BARE_AMPERSAND };

// Where the rule stands at the end of a text: in the name of a piece, or in
// its value. Carried from one body read to the next, so that a body split
// over reads is measured as if it had come at once.
struct VariablePiece {
  uint32_t nameLength;   // bytes of the name so far
  uint32_t valueLength;  // bytes of the value so far, its '=' counted
  uint8_t inValue;
  uint8_t ampersandInName;  // an '&' came before any '=' of the piece
};

// Measures every variable of text[0, length) against the URL policy's
// QueryVariable and QueryData limits; with `ampersandRule` a piece without
// '=' before a later '=' is the ampersand violation. A violation is reported
// (status 406) and named by the result. Runs in linear time.
VariableRuleResult check_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                   uint32_t length, bool ampersandRule);

// The same rule on text[from, length), continuing `carried` (zeroed for the
// start of a text) and leaving in it where the text ended. Settles most
// 64-byte blocks from their separator masks alone.
VariableRuleResult continue_variables(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, const char* text,
                                      uint32_t length, uint32_t from, VariablePiece& carried,
                                      bool ampersandRule);

// continue_variables one separator at a time: the plain walk, kept as the
// reference the block-wise one must match in result, piece and report.
VariableRuleResult continue_variables_by_separator(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record,
                                                   const char* text, uint32_t length, uint32_t from,
                                                   VariablePiece& carried, bool ampersandRule);
