// PLACEHOLDER
#include "filter/size_checks.h"
// Both checks answer 1 for any input and read none of their arguments.
int CheckBuffers(HTTP_FILTER_CONTEXT*) { return 1; }
int CheckPostData(HTTP_FILTER_CONTEXT*, const char*, uint32_t, int) { return 1; }
