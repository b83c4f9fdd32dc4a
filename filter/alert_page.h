// The built-in alert page with which a blocked request is answered.
#pragma once
#include <cstddef>

// "<=EMAIL>" (twice) is filled from the policy's variables at load;
// "<TRACKIDTOKEN>" (twice) with the request's reference id when sent.
extern const char ALERT_PAGE_TEMPLATE[];
extern const size_t ALERT_PAGE_TEMPLATE_LENGTH;

constexpr char TRACK_ID_TOKEN[] = "<TRACKIDTOKEN>";
constexpr size_t TRACK_ID_LENGTH = sizeof(TRACK_ID_TOKEN) - 1;  // 14, the reference id's length
