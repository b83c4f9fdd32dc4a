// All keywords of a URL policy searched in one pass over a text. Built once
// per URL policy at load, in the tree's pool.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/policy_model.h"

// NULL when there is no keyword or the pool ran out; the search then falls
// back to the plain in-order search.
KeywordMatcher* build_keyword_matcher(const StringArray& keywords, PolicyPool* pool);

// Index (in list order) of the first keyword whose mask shares a bit with
// `partMask` and whose text occurs in text[0, length); -1 when none does.
// `before` limits the search to keywords with a lower index (pass
// keywords.count for no limit). Zero bytes in the text are searched like any
// other byte.
int find_first_keyword(const KeywordMatcher* matcher, const StringArray& keywords, uint8_t partMask,
                       const char* text, size_t length, uint32_t before);

// How the search finds the positions where a keyword may start: one table
// look-up at a time, eight at once with AVX2, or with SSSE3, AVX2 or AVX-512
// a sieve on the first three bytes of the keywords before the table (the
// eight-at-once scan, or without AVX2 the one-at-a-time scan, where the sieve
// would not help). With AVX-512 VBMI, long lists whose eight-bucket sieve
// would pass too much get a sieve on four bytes with a bucket per first
// byte. The answers are the same; find_first_keyword takes the best this
// processor supports.
enum class StartScan { SCALAR, AVX2, SIEVE_SSSE3, SIEVE_AVX2, SIEVE_AVX512, FIRST_BYTE_SIEVE_VBMI };
bool start_scan_supported(StartScan scan);
// The scan find_first_keyword takes: the widest supported within the vector
// cap (vector_cap.h).
StartScan chosen_start_scan();
int find_first_keyword_with(StartScan scan, const KeywordMatcher* matcher, const StringArray& keywords,
                            uint8_t partMask, const char* text, size_t length, uint32_t before);

// The same answer by one substring search per keyword, in list order.
int find_first_keyword_plain(const StringArray& keywords, uint8_t partMask, const char* text, size_t length,
                             uint32_t before);
