// Size limits of the request's parts, variables, headers and post data.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

int CheckBuffers(HTTP_FILTER_CONTEXT* pfc);
// `text` is post data as it came (decodedCopy 0) or the decoded copy of a
// form body (decodedCopy 1: the ampersand rule does not apply to it). Its
// first `seen` bytes were measured by the previous call for this body: the
// variable rule goes on from there with the piece the record carries.
int CheckPostData(HTTP_FILTER_CONTEXT* pfc, const char* text, uint32_t length, int decodedCopy,
                  uint32_t seen = 0);
