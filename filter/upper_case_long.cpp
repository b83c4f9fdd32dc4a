// A form body is upper-cased before its keywords are searched; at -O2 the
// compiler keeps the inline loop scalar, and even vectorised it is bound to
// SSE2, so the wide forms are written out.
#include "filter/upper_case_long.h"

#include "filter/text_ops.h"

namespace {

using UpperCase = void (*)(char*, size_t);

#if defined(__x86_64__)
void upper_case_sse2(char* text, size_t length) {
  size_t at = 0;
  for (; at + 16 <= length; at += 16) {
    auto* block = reinterpret_cast<__m128i*>(text + at);
    _mm_storeu_si128(block, upper_cased_16(_mm_loadu_si128(block)));
  }
  upper_case(text + at, length - at);
}

__attribute__((target("avx2"))) void upper_case_avx2(char* text, size_t length) {
  size_t at = 0;
  for (; at + 32 <= length; at += 32) {
    auto* block = reinterpret_cast<__m256i*>(text + at);
    _mm256_storeu_si256(block, upper_cased_32(_mm256_loadu_si256(block)));
  }
  upper_case_sse2(text + at, length - at);
}

__attribute__((target("avx512bw"))) void upper_case_avx512(char* text, size_t length) {
  size_t at = 0;
  for (; at + 64 <= length; at += 64) {
    _mm512_storeu_si512(text + at, upper_cased_64(_mm512_loadu_si512(text + at)));
  }
  upper_case_avx2(text + at, length - at);
}
#endif

UpperCase upper_case_of(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return upper_case_sse2;
    case MaskWidth::AVX2:
      return upper_case_avx2;
    case MaskWidth::AVX512:
      return upper_case_avx512;
#endif
    default:
      return upper_case;
  }
}

}  // namespace

void upper_case_long(char* text, size_t length) {
  static const UpperCase chosen = upper_case_of(best_mask_width());
  chosen(text, length);
}

void upper_case_with(MaskWidth width, char* text, size_t length) { upper_case_of(width)(text, length); }
