// PLACEHOLDER
#include "filter/block_response.h"
BlockResponse* BuildResponsePage(const char*, int, PolicyRoot*, UrlPolicy*) { return nullptr; }
void SendBlockResponse(RequestInfo*, HTTP_FILTER_CONTEXT*) {}
