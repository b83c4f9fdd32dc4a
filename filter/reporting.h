// Violation reports: the reference id, the filter event record and its
// hand-off to the event client library through the sender thread.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

void ReportViolation(HTTP_FILTER_CONTEXT* pfc, char* message, uint32_t messageSize, int type, int location,
                     uint32_t actualSize, uint32_t allowedSize, const char* source, const char* virtualPath,
                     const char* physicalPath, const char* detail);
void SendArmedEvent();
void SendDisarmedEvent();
void seed_filter_random(unsigned seed);
