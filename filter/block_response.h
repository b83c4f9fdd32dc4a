// The alert page and the redirect with which a blocked request is answered.
#pragma once
#include "filter/policy_model.h"
#include "platform/isapi.h"

struct RequestInfo;

BlockResponse* BuildResponsePage(const char* target, int type, PolicyRoot* root, UrlPolicy* policy);
void SendBlockResponse(RequestInfo* record, HTTP_FILTER_CONTEXT* pfc);
