// Table look-ups 16 (SSSE3), 32 (AVX2) or 64 (AVX-512BW) bytes at a time: a
// byte's low four bits pick, from a 16-entry table, which of the eight high
// nibbles of its half (below or from 0x80) are flagged, and its high nibble
// picks the bit to test.
#include "filter/flagged_scan.h"

#include <bit>
#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

ptrdiff_t last_flagged_scalar(const uint8_t* flags, const unsigned char* text, size_t count) {
  size_t i = count;
  while (i >= 8) {
    const unsigned char* p = text + i - 8;
    if ((flags[p[0]] | flags[p[1]] | flags[p[2]] | flags[p[3]] | flags[p[4]] | flags[p[5]] | flags[p[6]] |
         flags[p[7]]) != 0) {
      break;
    }
    i -= 8;
  }
  while (i-- > 0) {
    if (flags[text[i]] != 0) return static_cast<ptrdiff_t>(i);
  }
  return -1;
}

#if defined(__x86_64__)
// Row tables by low nibble: bit h of low[l] set when byte h*16+l is flagged
// (h < 8), of high[l] when byte 0x80+h*16+l is.
struct NibbleTables {
  alignas(16) uint8_t low[16];
  alignas(16) uint8_t high[16];
};

// Built a row of sixteen flags at a time: row h of the table (bytes h*16 to
// h*16+15) gives bit h % 8 of every low nibble's entry.
NibbleTables nibble_tables(const uint8_t* flags) {
  __m128i low = _mm_setzero_si128();
  __m128i high = _mm_setzero_si128();
  for (int h = 0; h < 8; ++h) {
    const __m128i bit = _mm_set1_epi8(static_cast<char>(1u << h));
    const __m128i lowRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * h));
    const __m128i highRow = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 128 + 16 * h));
    // Clear where the flag is 0, `bit` where it is set.
    low = _mm_or_si128(low, _mm_andnot_si128(_mm_cmpeq_epi8(lowRow, _mm_setzero_si128()), bit));
    high = _mm_or_si128(high, _mm_andnot_si128(_mm_cmpeq_epi8(highRow, _mm_setzero_si128()), bit));
  }
  NibbleTables tables;
  _mm_store_si128(reinterpret_cast<__m128i*>(tables.low), low);
  _mm_store_si128(reinterpret_cast<__m128i*>(tables.high), high);
  return tables;
}

// Bit i set when text[i] is flagged, for 16 bytes.
__attribute__((target("ssse3"))) inline uint32_t flagged_mask16(__m128i v, __m128i low, __m128i high,
                                                                __m128i bits) {
  const __m128i nibble = _mm_set1_epi8(0x0F);
  const __m128i lowNibble = _mm_and_si128(v, nibble);
  const __m128i highNibble = _mm_and_si128(_mm_srli_epi16(v, 4), nibble);
  const __m128i fromHigh = _mm_cmplt_epi8(v, _mm_setzero_si128());  // bytes 0x80 and up
  const __m128i row = _mm_or_si128(_mm_andnot_si128(fromHigh, _mm_shuffle_epi8(low, lowNibble)),
                                   _mm_and_si128(fromHigh, _mm_shuffle_epi8(high, lowNibble)));
  const __m128i hit = _mm_and_si128(row, _mm_shuffle_epi8(bits, highNibble));
  return ~static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hit, _mm_setzero_si128()))) & 0xFFFFu;
}

__attribute__((target("ssse3"))) ptrdiff_t last_flagged_ssse3(const uint8_t* flags, const unsigned char* text,
                                                              size_t count) {
  const NibbleTables tables = nibble_tables(flags);
  const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.low));
  const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(tables.high));
  const __m128i bits = _mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  size_t i = count;
  while (i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i - 16));
    if (uint32_t mask = flagged_mask16(v, low, high, bits))
      return static_cast<ptrdiff_t>(i - 16 + 31 - static_cast<size_t>(std::countl_zero(mask)));
    i -= 16;
  }
  return last_flagged_scalar(flags, text, i);
}

__attribute__((target("avx2"))) inline uint32_t flagged_mask32(__m256i v, __m256i low, __m256i high,
                                                               __m256i bits) {
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i lowNibble = _mm256_and_si256(v, nibble);
  const __m256i highNibble = _mm256_and_si256(_mm256_srli_epi16(v, 4), nibble);
  // The byte's own top bit picks the half (bytes 0x80 and up from `high`).
  const __m256i row =
      _mm256_blendv_epi8(_mm256_shuffle_epi8(low, lowNibble), _mm256_shuffle_epi8(high, lowNibble), v);
  const __m256i hit = _mm256_and_si256(row, _mm256_shuffle_epi8(bits, highNibble));
  return ~static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(hit, _mm256_setzero_si256())));
}

__attribute__((target("avx2"))) ptrdiff_t last_flagged_avx2(const uint8_t* flags, const unsigned char* text,
                                                            size_t count) {
  const NibbleTables tables = nibble_tables(flags);
  const __m256i low =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.low)));
  const __m256i high =
      _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.high)));
  const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4,
                                        8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
  size_t i = count;
  // Two blocks a step: one test of both masks for the common case of none.
  while (i >= 64) {
    const uint32_t upper =
        flagged_mask32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i - 32)), low, high, bits);
    const uint32_t lower =
        flagged_mask32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i - 64)), low, high, bits);
    const uint64_t both = (static_cast<uint64_t>(upper) << 32) | lower;
    if (both != 0) return static_cast<ptrdiff_t>(i - 64 + 63 - static_cast<size_t>(std::countl_zero(both)));
    i -= 64;
  }
  while (i >= 32) {
    const uint32_t mask =
        flagged_mask32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + i - 32)), low, high, bits);
    if (mask != 0) return static_cast<ptrdiff_t>(i - 32 + 31 - static_cast<size_t>(std::countl_zero(mask)));
    i -= 32;
  }
  return last_flagged_scalar(flags, text, i);
}

// Bit i set when text[i] is flagged, for 64 bytes: the same look-ups, each
// 128-bit lane shuffling from its own copy of the tables.
__attribute__((target("avx512bw"))) inline uint64_t flagged_mask64(__m512i v, __m512i low, __m512i high,
                                                                   __m512i bits) {
  const __m512i nibble = _mm512_set1_epi8(0x0F);
  const __m512i lowNibble = _mm512_and_si512(v, nibble);
  const __m512i highNibble = _mm512_and_si512(_mm512_srli_epi16(v, 4), nibble);
  // The byte's own top bit picks the half.
  const __m512i row = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), _mm512_shuffle_epi8(low, lowNibble),
                                             _mm512_shuffle_epi8(high, lowNibble));
  return _mm512_test_epi8_mask(row, _mm512_shuffle_epi8(bits, highNibble));
}

// Sixteen bytes in each of the four lanes (the masked form: the plain one
// starts from an undefined value, which GCC warns of).
__attribute__((target("avx512bw"))) inline __m512i in_every_lane(__m128i v) {
  return _mm512_maskz_broadcast_i32x4(static_cast<__mmask16>(0xFFFF), v);
}

__attribute__((target("avx512bw"))) ptrdiff_t last_flagged_avx512(const uint8_t* flags,
                                                                  const unsigned char* text, size_t count) {
  const NibbleTables tables = nibble_tables(flags);
  const __m512i low = in_every_lane(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.low)));
  const __m512i high = in_every_lane(_mm_load_si128(reinterpret_cast<const __m128i*>(tables.high)));
  const __m512i bits =
      in_every_lane(_mm_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128));
  size_t i = count;
  while (i >= 64) {
    const uint64_t mask = flagged_mask64(_mm512_loadu_si512(text + i - 64), low, high, bits);
    if (mask != 0) return static_cast<ptrdiff_t>(i - 1) - std::countl_zero(mask);
    i -= 64;
  }
  if (i == 0) return -1;
  // The start, fewer than 64 bytes: a masked load reads none past them.
  const __mmask64 valid = (__mmask64{1} << i) - 1;
  const uint64_t mask = flagged_mask64(_mm512_maskz_loadu_epi8(valid, text), low, high, bits) & valid;
  return mask != 0 ? 63 - std::countl_zero(mask) : -1;
}
#endif

}  // namespace

ptrdiff_t last_flagged_byte(const uint8_t* flags, const unsigned char* text, size_t count, MaskWidth width) {
#if defined(__x86_64__)
  switch (width) {
    case MaskWidth::AVX512:
      return last_flagged_avx512(flags, text, count);
    case MaskWidth::AVX2:
      return last_flagged_avx2(flags, text, count);
    case MaskWidth::SSE2:
      // SSE2 has no byte shuffle; nearly every x86-64 processor in use has SSSE3.
      if (__builtin_cpu_supports("ssse3")) return last_flagged_ssse3(flags, text, count);
      break;
    case MaskWidth::SCALAR:
      break;
  }
#else
  (void)width;
#endif
  return last_flagged_scalar(flags, text, count);
}
