// PLACEHOLDER
#include "filter/verify_rfc.h"
char* VerifyRFC(HTTP_FILTER_CONTEXT*, char* data, uint32_t) { return data; }
