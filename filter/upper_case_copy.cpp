// The upper-casing copy a block at a time: AVX-512BW 64 bytes (the end with
// a masked load and store), AVX2 32, SSE2 16, the rest byte by byte.
#include "filter/upper_case_copy.h"

#include "filter/upper_case_long.h"

namespace {

using UpperCaseCopy = void (*)(char*, const char*, size_t);

void copy_scalar(char* to, const char* from, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(from[i]);
    // The subtraction wraps, so one compare tests both ends of the range: 'k' gives 10 and becomes
    // 'K', while '@' gives 223 and stays.
    to[i] = static_cast<char>(c - (static_cast<unsigned char>(c - 'a') < 26 ? 0x20 : 0));
  }
}

#if defined(__x86_64__)
void copy_sse2(char* to, const char* from, size_t length) {
  size_t at = 0;
  for (; at + 16 <= length; at += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + at));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + at), upper_cased_16(v));
  }
  copy_scalar(to + at, from + at, length - at);
}

__attribute__((target("avx2"))) void copy_avx2(char* to, const char* from, size_t length) {
  size_t at = 0;
  for (; at + 32 <= length; at += 32) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + at));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + at), upper_cased_32(v));
  }
  // The tail falls through the narrower forms: of 63 bytes, 32 are copied here, 16 by SSE2 and 15
  // one at a time.
  copy_sse2(to + at, from + at, length - at);
}

__attribute__((target("avx512bw"))) void copy_avx512(char* to, const char* from, size_t length) {
  size_t at = 0;
  for (; at + 64 <= length; at += 64)
    _mm512_storeu_si512(to + at, upper_cased_64(_mm512_loadu_si512(from + at)));
  // Here 1 to 63 bytes remain, so the mask's shift stays below 64. For 70 bytes, 6 remain and the
  // mask is 0x3F.
  if (at < length) {
    // Neither the load nor the store touches a byte past the end.
    const __mmask64 rest = (__mmask64{1} << (length - at)) - 1;
    _mm512_mask_storeu_epi8(to + at, rest, upper_cased_64(_mm512_maskz_loadu_epi8(rest, from + at)));
  }
}
#endif

// Off x86-64 the vector cases are compiled out and every width gets the scalar copy.
UpperCaseCopy copy_of(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return copy_sse2;
    case MaskWidth::AVX2:
      return copy_avx2;
    case MaskWidth::AVX512:
      return copy_avx512;
#endif
    default:
      return copy_scalar;
  }
}

}  // namespace

void upper_case_copy(char* to, const char* from, size_t length) {
  // The width is looked up on the first call and kept for the life of the process; initialising a
  // local static is thread-safe.
  static const UpperCaseCopy chosen = copy_of(best_mask_width());
  chosen(to, from, length);
}

void upper_case_copy_with(MaskWidth width, char* to, const char* from, size_t length) {
  copy_of(width)(to, from, length);
}
