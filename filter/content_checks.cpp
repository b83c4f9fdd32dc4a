// PLACEHOLDER
#include "filter/content_checks.h"
int CheckMethods(HTTP_FILTER_CONTEXT*) { return 1; }
int CheckHighBit(HTTP_FILTER_CONTEXT*) { return 1; }
int CheckKeywords(HTTP_FILTER_CONTEXT*) { return 1; }
int CheckFolders(HTTP_FILTER_CONTEXT*) { return 1; }
int CheckFileExists(HTTP_FILTER_CONTEXT*) { return 1; }
const unsigned char* find_flagged_byte(const char*, int, RequestInfo*, uint32_t) { return nullptr; }
