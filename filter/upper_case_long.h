// Upper-casing of long texts (a request body) with the widest vectors the
// processor has, and the block forms the copying decoder shares; short texts
// keep the inline loop of text_ops.h.
#pragma once
#include <cstddef>

#include "filter/byte_masks.h"

#if defined(__SSE2__)
#include <emmintrin.h>

// Sixteen bytes with their ASCII letters upper-cased, for the loops that
// upper-case as they copy.
inline __m128i upper_cased_16(__m128i v) {
  // Signed compare after the bias: 'a'..'z' land on the 26 lowest values.
  const __m128i lower = _mm_cmplt_epi8(_mm_add_epi8(v, _mm_set1_epi8(static_cast<char>(0x80 - 'a'))),
                                       _mm_set1_epi8(static_cast<char>(0x80 + 26)));
  return _mm_sub_epi8(v, _mm_and_si128(lower, _mm_set1_epi8(0x20)));
}
#endif

#if defined(__x86_64__)
#include <immintrin.h>

// The same for 32 bytes.
__attribute__((target("avx2"))) inline __m256i upper_cased_32(__m256i v) {
  // Signed compare after the bias: 'a'..'z' land on the 26 lowest values.
  const __m256i lower =
      _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(0x80 + 26)),
                        _mm256_add_epi8(v, _mm256_set1_epi8(static_cast<char>(0x80 - 'a'))));
  return _mm256_sub_epi8(v, _mm256_and_si256(lower, _mm256_set1_epi8(0x20)));
}

// The same for 64 bytes.
__attribute__((target("avx512bw"))) inline __m512i upper_cased_64(__m512i v) {
  const __mmask64 lower =
      _mm512_cmplt_epu8_mask(_mm512_sub_epi8(v, _mm512_set1_epi8('a')), _mm512_set1_epi8(26));
  return _mm512_mask_sub_epi8(v, lower, v, _mm512_set1_epi8(0x20));
}
#endif

// The same as upper_case(), chosen once for this processor.
void upper_case_long(char* text, size_t length);

// The same with the instruction set of `width` (supported by this processor).
void upper_case_with(MaskWidth width, char* text, size_t length);
