// 64-byte masks of two byte values or a range: AVX-512BW compares all 64 at
// once, AVX2 and SSE2 in two or four parts; fewer than 64 bytes (a text's
// end) go byte by byte, so nothing past the text is read.
#include "filter/byte_masks.h"

#include <bit>
#include <initializer_list>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "filter/vector_cap.h"

namespace {

// Bit i of the result stands for text[i], the layout all the wider versions reproduce. With a =
// '&' and b = '=', the text "a=b&" gives bits 1 and 3, so 0xA. count may be at most 64, since a
// shift by 64 or more is undefined; a count of 0 gives 0. Passing the same byte as a and b yields
// the mask of that one byte.
uint64_t pair_mask_scalar(const char* text, size_t count, char a, char b) {
  uint64_t mask = 0;
  // The comparison is widened to 64 bits before the shift; shifted as an int it could not reach
  // bits 32 to 63.
  for (size_t i = 0; i < count; ++i) mask |= uint64_t{text[i] == a || text[i] == b} << i;
  return mask;
}

// The short end of block_pair_masks, byte by byte: `rest` < 64 bytes.
void block_pair_masks_end(const char* text, size_t rest, char a, char b, uint64_t* aMasks, uint64_t* bMasks) {
  // Writes nothing when the text ends on a block boundary, so the output arrays need one word per
  // started block of 64 bytes and no spare one.
  if (rest == 0) return;
  *aMasks = pair_mask_scalar(text, rest, a, a);
  *bMasks = pair_mask_scalar(text, rest, b, b);
}

// Fills one word per block in each array, with a and b kept apart. A count of 130 gives three
// words: two for full blocks and a third where only bits 0 and 1 can be set. A count of 0 leaves
// both arrays untouched.
void block_pair_masks_scalar(const char* text, size_t count, char a, char b, uint64_t* aMasks,
                             uint64_t* bMasks) {
  for (; count >= 64; count -= 64, text += 64) {
    *aMasks++ = pair_mask_scalar(text, 64, a, a);
    *bMasks++ = pair_mask_scalar(text, 64, b, b);
  }
  block_pair_masks_end(text, count, a, b, aMasks, bMasks);
}

// Like pair_mask_scalar it takes at most 64 bytes and puts text[i] at bit i; both ends of the
// range count as hits.
uint64_t range_mask_scalar(const char* text, size_t count, uint8_t low, uint8_t high) {
  uint64_t mask = 0;
  for (size_t i = 0; i < count; ++i) {
    // Compared as unsigned: where char is signed, bytes from 0x80 up would otherwise be negative
    // and fall below every low.
    const auto c = static_cast<uint8_t>(text[i]);
    mask |= uint64_t{c >= low && c <= high} << i;
  }
  return mask;
}

// The loop of last_in_range around a width's range mask; inlined into a
// function of that width, so the mask is inlined too.
template <uint64_t (*Mask)(const char*, size_t, uint8_t, uint8_t)>
[[gnu::always_inline]] inline ptrdiff_t last_in_range_with(const char* text, size_t count, uint8_t low,
                                                           uint8_t high) {
  // Blocks are taken from the end of the text backwards, so the first one with a hit holds the
  // answer and the short remainder lies at the front. With count = 70 the loop checks bytes 6 to
  // 69, then the scalar mask checks bytes 0 to 5.
  size_t end = count;
  for (; end >= 64; end -= 64) {
    const uint64_t hits = Mask(text + end - 64, 64, low, high);
    // Bit 63 is the byte at end - 1, so the leading zeros count how far the last hit lies before
    // it. With end = 70 and the highest hit at bit 60 there are 3 leading zeros: 69 - 3 = 66,
    // which is 6 + 60.
    if (hits != 0) return static_cast<ptrdiff_t>(end - 1) - std::countl_zero(hits);
  }
  const uint64_t hits = range_mask_scalar(text, end, low, high);
  // The remainder starts at text[0], so the highest set bit is already the index in the text. An
  // empty text ends up here with no hits and gives -1.
  return hits != 0 ? 63 - std::countl_zero(hits) : -1;
}

ptrdiff_t last_in_range_scalar(const char* text, size_t count, uint8_t low, uint8_t high) {
  return last_in_range_with<range_mask_scalar>(text, count, low, high);
}

#if defined(__x86_64__)
uint64_t pair_mask_sse2(const char* text, size_t count, char a, char b) {
  // The loads below always read 64 bytes, so a shorter text must leave here.
  if (count < 64) return pair_mask_scalar(text, count, a, b);
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    // An unaligned load, as text may start at any address.
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
    const __m128i hit = _mm_or_si128(_mm_cmpeq_epi8(v, va), _mm_cmpeq_epi8(v, vb));
    // Each part supplies 16 bits, moved to its place in the word: byte 5 of part 2 is text[37] and
    // lands on bit 37.
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(hit))} << (16 * part);
  }
  return mask;
}

__attribute__((target("avx2"))) uint64_t pair_mask_avx2(const char* text, size_t count, char a, char b) {
  if (count < 64) return pair_mask_scalar(text, count, a, b);
  const __m256i va = _mm256_set1_epi8(a);
  const __m256i vb = _mm256_set1_epi8(b);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
  // The movemask result is a signed int, negative when byte 31 of the half matches. Without the
  // cast to uint32_t, widening would copy the sign into the upper 32 bits and report hits in the
  // other half.
  const auto lowBits = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(low, va), _mm256_cmpeq_epi8(low, vb))));
  const auto highBits = static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(high, va), _mm256_cmpeq_epi8(high, vb))));
  return uint64_t{lowBits} | uint64_t{highBits} << 32;
}

// The target attribute lets the compiler use these instructions here whatever the build's
// baseline, so the function may run only on a processor that has them. The compare yields the
// 64-bit mask directly, with no parts to join.
__attribute__((target("avx512bw"))) uint64_t pair_mask_avx512(const char* text, size_t count, char a,
                                                              char b) {
  if (count < 64) return pair_mask_scalar(text, count, a, b);
  const __m512i v = _mm512_loadu_si512(text);
  return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(a)) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(b));
}

void block_pair_masks_sse2(const char* text, size_t count, char a, char b, uint64_t* aMasks,
                           uint64_t* bMasks) {
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  // Each block is loaded once and compared twice, which spares a second pass over the text for the
  // other byte.
  for (; count >= 64; count -= 64, text += 64) {
    uint64_t aBits = 0;
    uint64_t bBits = 0;
    for (int part = 0; part < 4; ++part) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part));
      aBits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, va)))} << (16 * part);
      bBits |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, vb)))} << (16 * part);
    }
    *aMasks++ = aBits;
    *bMasks++ = bBits;
  }
  // By now text, count and both output pointers have moved past the full blocks, so the tail's
  // word follows directly after theirs.
  block_pair_masks_end(text, count, a, b, aMasks, bMasks);
}

__attribute__((target("avx2"))) void block_pair_masks_avx2(const char* text, size_t count, char a, char b,
                                                           uint64_t* aMasks, uint64_t* bMasks) {
  const __m256i va = _mm256_set1_epi8(a);
  const __m256i vb = _mm256_set1_epi8(b);
  for (; count >= 64; count -= 64, text += 64) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32));
    *aMasks++ = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, va)))} |
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, va)))} << 32;
    *bMasks++ = uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(low, vb)))} |
                uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(high, vb)))} << 32;
  }
  block_pair_masks_end(text, count, a, b, aMasks, bMasks);
}

__attribute__((target("avx512bw"))) void block_pair_masks_avx512(const char* text, size_t count, char a,
                                                                 char b, uint64_t* aMasks, uint64_t* bMasks) {
  const __m512i va = _mm512_set1_epi8(a);
  const __m512i vb = _mm512_set1_epi8(b);
  for (; count >= 64; count -= 64, text += 64) {
    const __m512i v = _mm512_loadu_si512(text);
    *aMasks++ = _mm512_cmpeq_epi8_mask(v, va);
    *bMasks++ = _mm512_cmpeq_epi8_mask(v, vb);
  }
  block_pair_masks_end(text, count, a, b, aMasks, bMasks);
}

// In range: the byte minus `low` (wrapping) is at most high - low, compared
// unsigned (the minimum of the two is the byte's offset itself).
uint64_t range_mask_sse2(const char* text, size_t count, uint8_t low, uint8_t high) {
  if (count < 64) return range_mask_scalar(text, count, low, high);
  const __m128i vlow = _mm_set1_epi8(static_cast<char>(low));
  // Relies on low <= high, as the span would wrap otherwise. For '0' to '9' the span is 9: '5' has
  // offset 5 and is a hit, while '/' lies one below '0', wraps to 255 and is not.
  const __m128i span = _mm_set1_epi8(static_cast<char>(high - low));
  uint64_t mask = 0;
  for (int part = 0; part < 4; ++part) {
    const __m128i offset =
        _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + 16 * part)), vlow);
    // SSE2 has no unsigned "less or equal" for bytes, hence the minimum followed by an equality
    // test.
    const __m128i in = _mm_cmpeq_epi8(_mm_min_epu8(offset, span), offset);
    mask |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(in))} << (16 * part);
  }
  return mask;
}

__attribute__((target("avx2"))) uint64_t range_mask_avx2(const char* text, size_t count, uint8_t low,
                                                         uint8_t high) {
  if (count < 64) return range_mask_scalar(text, count, low, high);
  const __m256i vlow = _mm256_set1_epi8(static_cast<char>(low));
  const __m256i span = _mm256_set1_epi8(static_cast<char>(high - low));
  uint64_t mask = 0;
  for (int part = 0; part < 2; ++part) {
    const __m256i offset =
        _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + 32 * part)), vlow);
    const __m256i in = _mm256_cmpeq_epi8(_mm256_min_epu8(offset, span), offset);
    mask |= uint64_t{static_cast<uint32_t>(_mm256_movemask_epi8(in))} << (32 * part);
  }
  return mask;
}

__attribute__((target("avx512bw"))) uint64_t range_mask_avx512(const char* text, size_t count, uint8_t low,
                                                               uint8_t high) {
  if (count < 64) return range_mask_scalar(text, count, low, high);
  const __m512i offset = _mm512_sub_epi8(_mm512_loadu_si512(text), _mm512_set1_epi8(static_cast<char>(low)));
  // AVX-512BW does have an unsigned byte compare, so the offset is tested against the span
  // directly.
  return _mm512_cmple_epu8_mask(offset, _mm512_set1_epi8(static_cast<char>(high - low)));
}

ptrdiff_t last_in_range_sse2(const char* text, size_t count, uint8_t low, uint8_t high) {
  return last_in_range_with<range_mask_sse2>(text, count, low, high);
}

__attribute__((target("avx2"))) ptrdiff_t last_in_range_avx2(const char* text, size_t count, uint8_t low,
                                                             uint8_t high) {
  return last_in_range_with<range_mask_avx2>(text, count, low, high);
}

__attribute__((target("avx512bw"))) ptrdiff_t last_in_range_avx512(const char* text, size_t count,
                                                                   uint8_t low, uint8_t high) {
  return last_in_range_with<range_mask_avx512>(text, count, low, high);
}
#endif

}  // namespace

// Tells whether this build and this processor can run a width. Builds for other platforms than
// x86-64 accept only SCALAR.
bool mask_width_supported(MaskWidth width) {
  switch (width) {
    case MaskWidth::SCALAR:
      return true;
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return true;  // part of x86-64
    case MaskWidth::AVX2:
      return __builtin_cpu_supports("avx2");
    case MaskWidth::AVX512:
      return __builtin_cpu_supports("avx512bw");
#endif
    default:
      return false;
  }
}

VectorCap cap_of(MaskWidth width) {
  switch (width) {
    case MaskWidth::SSE2:
      return VectorCap::SSE2;
    case MaskWidth::AVX2:
      return VectorCap::AVX2;
    case MaskWidth::AVX512:
      return VectorCap::AVX512;
    default:
      return VectorCap::SCALAR;
  }
}

// The widest width that passes both tests wins. The choice is made on the first call and kept for
// the life of the process, so a cap that changed later would have no effect; initialising the
// local static is thread-safe.
MaskWidth best_mask_width() {
  static const MaskWidth best = [] {
    for (MaskWidth width : {MaskWidth::AVX512, MaskWidth::AVX2, MaskWidth::SSE2}) {
      if (mask_width_supported(width) && vector_cap_allows(cap_of(width))) return width;
    }
    return MaskWidth::SCALAR;
  }();
  return best;
}

// Does not check the processor: a caller that picks a width itself must ask mask_width_supported
// first, or the returned function may hit an illegal instruction. A width not compiled into this
// build falls back to the scalar version, which gives the same masks.
BytePairMask byte_pair_mask(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return pair_mask_sse2;
    case MaskWidth::AVX2:
      return pair_mask_avx2;
    case MaskWidth::AVX512:
      return pair_mask_avx512;
#endif
    default:
      return pair_mask_scalar;
  }
}

// The same selection and the same precondition as byte_pair_mask, for functions that walk a whole
// text rather than a single block.
BlockPairMasks block_pair_masks(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return block_pair_masks_sse2;
    case MaskWidth::AVX2:
      return block_pair_masks_avx2;
    case MaskWidth::AVX512:
      return block_pair_masks_avx512;
#endif
    default:
      return block_pair_masks_scalar;
  }
}

ByteRangeMask byte_range_mask(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return range_mask_sse2;
    case MaskWidth::AVX2:
      return range_mask_avx2;
    case MaskWidth::AVX512:
      return range_mask_avx512;
#endif
    default:
      return range_mask_scalar;
  }
}

// Whatever the width, the function returned gives the index of the last byte within the range, or
// -1 when there is none.
LastInRange last_in_range(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return last_in_range_sse2;
    case MaskWidth::AVX2:
      return last_in_range_avx2;
    case MaskWidth::AVX512:
      return last_in_range_avx512;
#endif
    default:
      return last_in_range_scalar;
  }
}
