// The alert page and the redirect with which a blocked request is answered.
#pragma once
#include "filter/policy_model.h"
#include "platform/isapi.h"

struct RequestInfo;

// A target holding CR or LF is refused: NULL, with an event-log entry (the
// caller skips the line). NULL also when the pool ran out.
BlockResponse* BuildResponsePage(const char* target, int type, PolicyRoot* root, UrlPolicy* policy);
// Answers with the response for the record's status; without a usable one,
// with the built-in alert page.
void SendBlockResponse(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc);

constexpr DWORD EVENT_RESPONSE_REFUSED = 0xC0000040;  // an [Errors] target with a line break
