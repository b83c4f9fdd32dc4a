// The head's marks a block at a time: AVX2 and SSE2 compare 32 or 16 bytes,
// with one last block that ends at the data's end (its bytes before `from`
// masked off); without vectors, eight bytes in a 64-bit word.
#include "filter/head_marks.h"

#include <bit>
#include <cstddef>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace {

inline bool is_line_mark(char c) { return c == '\0' || c == '\r' || c == '\n'; }
inline bool is_name_mark(char c) { return c == ':' || c == '='; }

// The high bit of every byte of `word` that is zero: exact up to the first
// such byte (a borrow only runs upwards from a zero byte), which is all a
// search for the first one needs.
inline uint64_t zero_bytes(uint64_t word) {
  return (word - 0x0101010101010101ULL) & ~word & 0x8080808080808080ULL;
}

inline uint64_t bytes_equal(uint64_t word, char c) {
  return zero_bytes(word ^ (0x0101010101010101ULL * static_cast<unsigned char>(c)));
}

// Eight bytes at a time in a 64-bit word, then byte by byte.
uint32_t next_mark_scalar(const char* data, uint32_t from, uint32_t length, bool nameMarks) {
  size_t at = from;
  // The lowest byte in memory order is the word's lowest on a little-endian processor.
  if constexpr (std::endian::native == std::endian::little) {
    for (; at + 8 <= length; at += 8) {
      uint64_t word;
      std::memcpy(&word, data + at, sizeof word);
      uint64_t marks = zero_bytes(word) | bytes_equal(word, '\r') | bytes_equal(word, '\n');
      if (nameMarks) marks |= bytes_equal(word, ':') | bytes_equal(word, '=');
      if (marks != 0) return static_cast<uint32_t>(at + static_cast<size_t>(std::countr_zero(marks)) / 8);
    }
  }
  while (at < length && !is_line_mark(data[at]) && !(nameMarks && is_name_mark(data[at]))) ++at;
  return static_cast<uint32_t>(at);
}

#if defined(__x86_64__)
// Bit i set when block byte i is a mark.
template <bool NameMarks>
inline uint32_t marks16(__m128i v) {
  __m128i marks = _mm_or_si128(
      _mm_cmpeq_epi8(v, _mm_setzero_si128()),
      _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(v, _mm_set1_epi8('\n'))));
  if (NameMarks) {
    marks = _mm_or_si128(
        marks, _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(':')), _mm_cmpeq_epi8(v, _mm_set1_epi8('='))));
  }
  return static_cast<uint32_t>(_mm_movemask_epi8(marks));
}

template <bool NameMarks>
__attribute__((target("avx2"))) inline uint32_t marks32(__m256i v) {
  __m256i marks = _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_setzero_si256()),
                                  _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8('\r')),
                                                  _mm256_cmpeq_epi8(v, _mm256_set1_epi8('\n'))));
  if (NameMarks) {
    marks = _mm256_or_si256(marks, _mm256_or_si256(_mm256_cmpeq_epi8(v, _mm256_set1_epi8(':')),
                                                   _mm256_cmpeq_epi8(v, _mm256_set1_epi8('='))));
  }
  return static_cast<uint32_t>(_mm256_movemask_epi8(marks));
}

template <bool NameMarks>
uint32_t next_mark_sse2(const char* data, uint32_t from, uint32_t length) {
  size_t at = from;
  for (; at + 16 <= length; at += 16) {
    const uint32_t found = marks16<NameMarks>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + at)));
    if (found != 0) return static_cast<uint32_t>(at + static_cast<size_t>(std::countr_zero(found)));
  }
  if (at >= length) return length;
  if (length < 16) return next_mark_scalar(data, static_cast<uint32_t>(at), length, NameMarks);
  // The last 16 bytes of the data, those before `at` left out.
  const size_t last = length - 16;
  const uint32_t found =
      marks16<NameMarks>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + last))) >> (at - last);
  return found != 0 ? static_cast<uint32_t>(at + static_cast<size_t>(std::countr_zero(found))) : length;
}

template <bool NameMarks>
__attribute__((target("avx2"))) uint32_t next_mark_avx2(const char* data, uint32_t from, uint32_t length) {
  size_t at = from;
  for (; at + 32 <= length; at += 32) {
    const uint32_t found =
        marks32<NameMarks>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + at)));
    if (found != 0) return static_cast<uint32_t>(at + static_cast<size_t>(std::countr_zero(found)));
  }
  if (at >= length) return length;
  if (length < 32) return next_mark_sse2<NameMarks>(data, static_cast<uint32_t>(at), length);
  const size_t last = length - 32;
  const uint32_t found =
      marks32<NameMarks>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + last))) >> (at - last);
  return found != 0 ? static_cast<uint32_t>(at + static_cast<size_t>(std::countr_zero(found))) : length;
}

template <uint32_t (*Line)(const char*, uint32_t, uint32_t),
          uint32_t (*Name)(const char*, uint32_t, uint32_t)>
uint32_t next_mark_with(const char* data, uint32_t from, uint32_t length, bool nameMarks) {
  return nameMarks ? Name(data, from, length) : Line(data, from, length);
}
#endif

}  // namespace

NextHeadMark next_head_mark_of(MaskWidth width) {
  switch (width) {
#if defined(__x86_64__)
    case MaskWidth::SSE2:
      return next_mark_with<next_mark_sse2<false>, next_mark_sse2<true>>;
    // The runs between marks are short (a header's name, most values): an
    // AVX-512 step with its masked end costs more than it saves on them.
    case MaskWidth::AVX512:
    case MaskWidth::AVX2:
      return next_mark_with<next_mark_avx2<false>, next_mark_avx2<true>>;
#endif
    default:
      return next_mark_scalar;
  }
}

NextHeadMark next_head_mark() {
  static const NextHeadMark chosen = next_head_mark_of(best_mask_width());
  return chosen;
}
