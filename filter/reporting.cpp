// PLACEHOLDER
#include "filter/reporting.h"
void ReportViolation(HTTP_FILTER_CONTEXT*, char* message, uint32_t, int, int, uint32_t, uint32_t, const char*,
                     const char*, const char*, const char*) { message[0] = '\0'; }
void SendArmedEvent() {}
void SendDisarmedEvent() {}
void seed_filter_random(unsigned) {}
