// PLACEHOLDER
#include "filter/keyword_matcher.h"
KeywordMatcher* build_keyword_matcher(const StringArray&, PolicyPool*) { return nullptr; }
int find_first_keyword(const KeywordMatcher*, const StringArray&, uint8_t, const char*, size_t, uint32_t) { return -1; }
