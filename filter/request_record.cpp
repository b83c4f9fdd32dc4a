// PLACEHOLDER until the request record lands.
#include "filter/request_record.h"

#include <cstring>

#include "filter/request_info.h"

// Gives fixed answers: BuildRI returns 0 with or without a policy tree, while DecodeUrl and
// split_by_char return the length passed in and touch neither text nor output.
int BuildRI(HTTP_FILTER_URL_MAP*, HTTP_FILTER_CONTEXT*, RequestInfo* record) {
  PolicyRoot* root = record->policyRoot;
  if (root == nullptr) return 0;
  DWORD site = 0;
  (void)site;
  return 0;
}
int DecodeUrl(HTTP_FILTER_CONTEXT*, char*, uint32_t length) { return static_cast<int>(length); }
uint32_t split_by_char(const char*, uint32_t length, SplitArray*) { return length; }
void free_split(SplitArray*) {}
