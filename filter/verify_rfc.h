// Framing rules of the raw request head; finds where the body starts.
#pragma once
#include <cstdint>

#include "platform/isapi.h"

// The first byte after the blank line that ends the head; when the data hold
// no blank line, the start of the last line begun; NULL after a reported
// violation. Never reads past data + length.
char* VerifyRFC(HTTP_FILTER_CONTEXT* pfc, char* data, uint32_t length);
