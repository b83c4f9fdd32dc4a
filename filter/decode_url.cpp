// Percent-decoding of a query string or form body, in place, with the
// RFC 2396 character rules when the site's RFC checking is on. Both texts are
// form-encoded, so '+' stands for a space.
#include <array>
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "filter/decode_block.h"
#include "filter/reporting.h"
#include "filter/request_info.h"
#include "filter/request_record.h"
#include "filter/upper_case_long.h"
#include "filter/user_agent.h"
#include "filter/vector_cap.h"

namespace {

// The value of an escape digit, -1 for any other byte; lower case never
// reaches here: texts are upper-cased first.
constexpr auto HEX_VALUES = [] {
  std::array<int8_t, 256> values{};
  for (int c = 0; c < 256; ++c) {
    values[c] = c >= '0' && c <= '9'   ? static_cast<int8_t>(c - '0')
                : c >= 'A' && c <= 'F' ? static_cast<int8_t>(c - 'A' + 10)
                                       : int8_t{-1};
  }
  return values;
}();

int hex_value(char c) { return HEX_VALUES[static_cast<unsigned char>(c)]; }

bool is_form_char(unsigned char c) { return c < 0x21 || c == 0x7F; }

bool is_plain(unsigned char c, bool rfcCheck) {
  return c != '%' && c != '+' && !(rfcCheck && is_form_char(c));
}

#if defined(__SSE2__)
// The first n bytes (below 16) of the block loaded from src to dst, below
// src, without a library call: every load comes before the stores.
void store_prefix(char* dst, const char* src, __m128i block, uint32_t n) {
  if (n >= 8) {
    uint64_t tail;
    std::memcpy(&tail, src + n - 8, 8);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst), block);
    std::memcpy(dst + n - 8, &tail, 8);
  } else if (n >= 4) {
    uint32_t tail;
    std::memcpy(&tail, src + n - 4, 4);
    const auto head = static_cast<uint32_t>(_mm_cvtsi128_si32(block));
    std::memcpy(dst, &head, 4);
    std::memcpy(dst + n - 4, &tail, 4);
  } else {
    for (uint32_t i = 0; i < n; ++i) dst[i] = src[i];
  }
}
#endif

bool is_escape_or_form_char(unsigned char c, bool rfcCheck) {
  return c == '%' || (rfcCheck && is_form_char(c));
}

#if defined(__SSE2__)
// One bit per byte of the block that ends a plain run: an escape or, when
// the character rules apply, a form character.
unsigned escape_bytes(__m128i v, bool rfcCheck) {
  __m128i special = _mm_cmpeq_epi8(v, _mm_set1_epi8('%'));
  if (rfcCheck) {
    const __m128i lowest = _mm_set1_epi8(0x21);
    const __m128i below = _mm_xor_si128(_mm_cmpeq_epi8(_mm_max_epu8(v, lowest), v), _mm_set1_epi8(-1));
    special = _mm_or_si128(special, _mm_or_si128(below, _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F))));
  }
  return static_cast<unsigned>(_mm_movemask_epi8(special));
}

// One bit per byte of the block that decoding would change or refuse.
unsigned special_bytes(__m128i v, bool rfcCheck) {
  return escape_bytes(v, rfcCheck) |
         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('+'))));
}
#endif

char upper_cased(char c) {
  const auto u = static_cast<unsigned char>(c);
  return static_cast<char>(u - (static_cast<unsigned char>(u - 'a') < 26 ? 0x20 : 0));
}

// Where a decoding reads and writes: in place (`out` == `text`), or into a
// copy of at least length + 1 bytes, upper-cased on the way.
struct DecodeTarget {
  const char* text;
  char* out;
  uint32_t length;
  bool rfcCheck;
  bool upperCase;   // copies, and only they, are upper-cased
  CopyDecoder way;  // copies only: the block steps, if any
};

// Moves the run at `read` without an escape (and, when the character rules
// apply, without a form character) down to `write`, every '+' turned into
// the space an application reads it as, so the checks read it so too.
void move_plain_run_in_place(char* text, uint32_t length, bool rfcCheck, uint32_t& read, uint32_t& write) {
#if defined(__SSE2__)
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i space = _mm_set1_epi8(' ');
  const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const bool sse2 = sse2_allowed();
  while (sse2 && read + 16 <= length) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + read));
    const unsigned found = escape_bytes(v, rfcCheck);
    const uint32_t run = found != 0 ? static_cast<uint32_t>(std::countr_zero(found)) : 16;
    const __m128i isPlus = _mm_cmpeq_epi8(v, plus);
    if ((static_cast<unsigned>(_mm_movemask_epi8(isPlus)) & ((1u << run) - 1)) != 0) {
      // Only the run's own '+' change (in place): a byte after it is not
      // consumed yet, and a space there would read as a form character.
      const __m128i inRun = _mm_cmplt_epi8(index, _mm_set1_epi8(static_cast<char>(run)));
      const __m128i change = _mm_and_si128(isPlus, inRun);
      v = _mm_or_si128(_mm_andnot_si128(change, v), _mm_and_si128(change, space));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(text + read), v);
    }
    // Writing all sixteen bytes is safe only when all sixteen were consumed.
    if (write != read) {
      if (run == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(text + write), v);
      } else {
        store_prefix(text + write, text + read, v, run);
      }
    }
    read += run;
    write += run;
    if (run < 16) return;
  }
#endif
  while (read < length && !is_escape_or_form_char(static_cast<unsigned char>(text[read]), rfcCheck)) {
    const char c = text[read++];
    text[write++] = c == '+' ? ' ' : c;
  }
}

#if defined(__x86_64__)
#define VG_DECODE_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2")))

// A block step reads 64 bytes and the two after them (an escape's digits).
constexpr uint32_t BLOCK_READ = 66;

// Tables indexed by a byte's low six bits (vpermb ignores the rest), where
// '0'-'9' and 'A'-'F' all differ: a digit's value, the value times sixteen,
// and the digit itself. Other indexes hold a byte whose low six bits differ
// from the index, so a byte equals its own entry only when it is a digit.
struct HexTables {
  alignas(64) uint8_t low[64];
  alignas(64) uint8_t high[64];
  alignas(64) uint8_t digit[64];
};

constexpr HexTables HEX_TABLES = [] {
  HexTables t{};
  for (int i = 0; i < 64; ++i) {
    t.digit[i] = static_cast<uint8_t>(0xC0 | (i ^ 1));
  }
  for (int c : {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'A', 'B', 'C', 'D', 'E', 'F'}) {
    const int value = HEX_VALUES[static_cast<size_t>(c)];
    t.low[c & 63] = static_cast<uint8_t>(value);
    t.high[c & 63] = static_cast<uint8_t>(value << 4);
    t.digit[c & 63] = static_cast<uint8_t>(c);
  }
  return t;
}();

// The table's entry for each byte's low six bits (vpermb). Written with an
// all-ones mask: g++ 12 warns about the unmasked intrinsic's undefined source.
VG_DECODE_AVX512 inline __m512i lookup(__m512i table, __m512i bytes) {
  return _mm512_maskz_permutexvar_epi8(~__mmask64{0}, bytes, table);
}

// The copy's 64-byte steps: every whole escape of a block is decoded at once
// and the block packed down with a compress, so a form body with an escape
// every few bytes takes one step per 64 bytes. A step needs the two bytes
// after its block, so no escape in it is cut by the end of the text. An
// escape at byte 62 or 63 is decoded with its block; its digits in the next
// block are dropped there. Returns true at the first byte the caller must
// see (under the character rules a form character or a '%' without two
// digits; without them nothing stops it, a bad escape is copied as it is, as
// the caller would), false when too little text is left for a step.
template <bool RfcCheck>
VG_DECODE_AVX512 __attribute__((noinline)) bool move_blocks_to_copy(const char* text, char* out,
                                                                    uint32_t length, uint32_t& read,
                                                                    uint32_t& write) {
  const __m512i lowTable = _mm512_load_si512(HEX_TABLES.low);
  const __m512i highTable = _mm512_load_si512(HEX_TABLES.high);
  const __m512i digitTable = _mm512_load_si512(HEX_TABLES.digit);
  uint32_t r = read;
  uint32_t w = write;
  uint64_t carried = 0;  // the digits of an escape that began in the block before
  while (length - r >= BLOCK_READ) {
    const __m512i v = _mm512_loadu_si512(text + r);
    const __m512i v1 = _mm512_loadu_si512(text + r + 1);
    const __m512i v2 = _mm512_loadu_si512(text + r + 2);
    const uint64_t percent = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('%'));
    const uint64_t escapes = percent & _mm512_cmpeq_epi8_mask(lookup(digitTable, v1), v1) &
                             _mm512_cmpeq_epi8_mask(lookup(digitTable, v2), v2);
    __m512i result =
        _mm512_mask_mov_epi8(v, _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('+')), _mm512_set1_epi8(' '));
    const __m512i value = _mm512_or_si512(lookup(highTable, v1), lookup(lowTable, v2));
    result = _mm512_mask_mov_epi8(result, escapes, value);
    result = upper_cased_64(result);
    uint64_t keep = ~((escapes << 1) | (escapes << 2) | carried);
    uint64_t stop = 0;
    if constexpr (RfcCheck) {
      // Escape digits are neither a '%' nor a form character, so a stop never
      // falls inside an escape.
      stop = (percent & ~escapes) | _mm512_cmplt_epu8_mask(v, _mm512_set1_epi8(0x21)) |
             _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(0x7F));
    }
    if (stop != 0) {
      const auto run = static_cast<uint32_t>(std::countr_zero(stop));
      keep &= (uint64_t{1} << run) - 1;
      _mm512_storeu_si512(out + w, _mm512_maskz_compress_epi8(keep, result));
      read = r + run;
      write = w + static_cast<uint32_t>(std::popcount(keep));
      return true;
    }
    // Whole: w <= r, and the copy has room for the source's length.
    _mm512_storeu_si512(out + w, _mm512_maskz_compress_epi8(keep, result));
    w += static_cast<uint32_t>(std::popcount(keep));
    r += 64;
    carried = (escapes >> 62) | (escapes >> 63);
  }
  read = r + static_cast<uint32_t>(std::popcount(carried));
  write = w;
  return false;
}

#define VG_DECODE_AVX2 __attribute__((target("avx2")))

// The AVX2 step reads 32 bytes and the two after them.
constexpr uint32_t BLOCK32_READ = 34;

// For each keep mask of eight bytes: the indexes of its kept bytes in order,
// one per byte from the lowest, for a shuffle that packs them down (AVX2 has
// no byte compress). The unused high bytes are zero; what they bring lands
// past the kept bytes, where the next store writes.
constexpr auto KEPT_INDEXES = [] {
  std::array<uint64_t, 256> indexes{};
  for (unsigned keep = 0; keep < 256; ++keep) {
    unsigned kept = 0;
    for (unsigned bit = 0; bit < 8; ++bit) {
      if ((keep >> bit & 1) != 0) indexes[keep] |= uint64_t{bit} << (8 * kept++);
    }
  }
  return indexes;
}();

// One byte of all ones for each byte of `v` that is an escape digit
// ('0'-'9', 'A'-'F'), and its value in `value` (the value is only meant
// where the byte is a digit).
VG_DECODE_AVX2 inline __m256i hex_digits_32(__m256i v, __m256i& value) {
  const __m256i fromZero = _mm256_sub_epi8(v, _mm256_set1_epi8('0'));
  const __m256i fromA = _mm256_sub_epi8(v, _mm256_set1_epi8('A'));
  const __m256i decimal = _mm256_cmpeq_epi8(_mm256_min_epu8(fromZero, _mm256_set1_epi8(9)), fromZero);
  const __m256i letter = _mm256_cmpeq_epi8(_mm256_min_epu8(fromA, _mm256_set1_epi8(5)), fromA);
  // '0'-'9' are 0x30-0x39 and 'A'-'F' 0x41-0x46: the low four bits, plus
  // nine for a letter.
  value = _mm256_add_epi8(_mm256_and_si256(v, _mm256_set1_epi8(0x0F)),
                          _mm256_and_si256(letter, _mm256_set1_epi8(9)));
  return _mm256_or_si256(decimal, letter);
}

// The kept bytes of `result` (bit i of `keep` for byte i) stored packed from
// `out`: each eight bytes packed by a shuffle, then stored at the position
// the kept bytes before them end. Writes up to 32 bytes from `out`; returns
// how many are kept.
VG_DECODE_AVX2 inline uint32_t store_kept_32(char* out, __m256i result, uint32_t keep) {
  const __m256i indexes =
      _mm256_add_epi8(_mm256_setr_epi64x(static_cast<int64_t>(KEPT_INDEXES[keep & 0xFF]),
                                         static_cast<int64_t>(KEPT_INDEXES[keep >> 8 & 0xFF]),
                                         static_cast<int64_t>(KEPT_INDEXES[keep >> 16 & 0xFF]),
                                         static_cast<int64_t>(KEPT_INDEXES[keep >> 24])),
                      // The shuffle works within each sixteen-byte lane: the second eight
                      // bytes of a lane index from its eighth.
                      _mm256_setr_epi64x(0, 0x0808080808080808, 0, 0x0808080808080808));
  const __m256i packed = _mm256_shuffle_epi8(result, indexes);
  const __m128i low = _mm256_castsi256_si128(packed);
  const __m128i high = _mm256_extracti128_si256(packed, 1);
  const auto first = static_cast<uint32_t>(std::popcount(keep & 0xFF));
  const auto second = static_cast<uint32_t>(std::popcount(keep & 0xFFFF));
  const auto third = static_cast<uint32_t>(std::popcount(keep & 0xFFFFFF));
  // Unaligned eight-byte stores (_mm_storeh_pd would claim a double's
  // alignment).
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out), low);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + first), _mm_unpackhi_epi64(low, low));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + second), high);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out + third), _mm_unpackhi_epi64(high, high));
  return static_cast<uint32_t>(std::popcount(keep));
}

// move_blocks_to_copy in 32-byte AVX2 steps: the escapes are found and
// decoded the same way (the digits told by compares, not a look-up), and
// the block is packed by store_kept_32.
template <bool RfcCheck>
VG_DECODE_AVX2 __attribute__((noinline)) bool move_blocks32_to_copy(const char* text, char* out,
                                                                    uint32_t length, uint32_t& read,
                                                                    uint32_t& write) {
  uint32_t r = read;
  uint32_t w = write;
  uint32_t carried = 0;  // the digits of an escape that began in the block before
  while (length - r >= BLOCK32_READ) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + r));
    const __m256i v1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + r + 1));
    const __m256i v2 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + r + 2));
    __m256i high;
    __m256i low;
    const __m256i isPercent = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('%'));
    const __m256i isEscape =
        _mm256_and_si256(isPercent, _mm256_and_si256(hex_digits_32(v1, high), hex_digits_32(v2, low)));
    const auto escapes = static_cast<uint32_t>(_mm256_movemask_epi8(isEscape));
    const __m256i isPlus = _mm256_cmpeq_epi8(v, _mm256_set1_epi8('+'));
    // The high digit's value is below sixteen: shifting the 16-bit lanes
    // moves nothing into the next byte.
    const __m256i value = _mm256_or_si256(_mm256_slli_epi16(high, 4), low);
    __m256i result = _mm256_blendv_epi8(v, _mm256_set1_epi8(' '), isPlus);
    result = _mm256_blendv_epi8(result, value, isEscape);
    result = upper_cased_32(result);
    uint32_t keep = ~((escapes << 1) | (escapes << 2) | carried);
    if constexpr (RfcCheck) {
      // Escape digits are neither a '%' nor a form character, so a stop never
      // falls inside an escape.
      const __m256i formChar =
          _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(v, _mm256_set1_epi8(0x20)), v),
                          _mm256_cmpeq_epi8(v, _mm256_set1_epi8(0x7F)));
      const uint32_t stop = (static_cast<uint32_t>(_mm256_movemask_epi8(isPercent)) & ~escapes) |
                            static_cast<uint32_t>(_mm256_movemask_epi8(formChar));
      if (stop != 0) {
        const auto run = static_cast<uint32_t>(std::countr_zero(stop));
        keep &= (uint32_t{1} << run) - 1;
        read = r + run;
        write = w + store_kept_32(out + w, result, keep);
        return true;
      }
    }
    // Whole: w <= r, and the copy has room for the source's length.
    w += store_kept_32(out + w, result, keep);
    r += 32;
    carried = (escapes >> 30) | (escapes >> 31);
  }
  read = r + static_cast<uint32_t>(std::popcount(carried));
  write = w;
  return false;
}

bool blocks32_supported() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

bool blocks_supported() {
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                                __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2");
  return supported;
}
#else
bool blocks_supported() { return false; }
bool blocks32_supported() { return false; }
#endif

#if defined(__SSE2__)
// A step reads sixteen bytes and the two after them, and a run's sixteen
// bytes from where it begins (up to byte 15, past the digits of an escape):
// 31 bytes from the block, all of them inside the source, and stores as
// many into the copy, whose write position never passes the read position.
constexpr uint32_t SIXTEEN_READ = 31;

// Sixteen bytes of the source as the copy holds them: '+' a space, letters
// upper-cased.
inline __m128i form_upper_cased_16(const char* at) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
  const __m128i isPlus = _mm_cmpeq_epi8(v, _mm_set1_epi8('+'));
  return upper_cased_16(_mm_or_si128(_mm_andnot_si128(isPlus, v), _mm_and_si128(isPlus, _mm_set1_epi8(' '))));
}

// The copy's SSE2 steps, sixteen source bytes each. The escapes of a block
// come from one mask, so the next block's load waits for nothing: a step
// per run, each waiting for its run's length, made a chain through every
// escape. Each run between escapes is stored whole (its bytes past the run
// are overwritten by what follows) and each escape decoded after it. An
// escape whose digits run past the block skips them in the next. Returns
// true at the first byte the caller must see (a form character under the
// character rules, a '%' without two digits), false when too little text is
// left for a step.
template <bool RfcCheck>
bool move_sixteens_to_copy(const char* text, char* out, uint32_t length, uint32_t& read, uint32_t& write) {
  uint32_t r = read;
  uint32_t w = write;
  uint32_t start = 0;  // where the block's first run begins: past the digits of an escape before
  while (length - r >= SIXTEEN_READ) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + r));
    auto percents = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, _mm_set1_epi8('%'))));
    uint32_t end = 16;  // where the block's runs end: a form character stops there
    if constexpr (RfcCheck) {
      const __m128i formChar = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(v, _mm_set1_epi8(0x20)), v),
                                            _mm_cmpeq_epi8(v, _mm_set1_epi8(0x7F)));
      const auto stops = static_cast<uint32_t>(_mm_movemask_epi8(formChar));
      if (stops != 0) {
        end = static_cast<uint32_t>(std::countr_zero(stops));
        percents &= (1u << end) - 1;
      }
    }
    while (percents != 0) {
      const auto at = static_cast<uint32_t>(std::countr_zero(percents));
      percents &= percents - 1;
      // A run may be empty; its store is then overwritten.
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), form_upper_cased_16(text + r + start));
      w += at - start;
      const int high = hex_value(text[r + at + 1]);
      const int low = hex_value(text[r + at + 2]);
      if ((high | low) < 0) {
        read = r + at;
        write = w;
        return true;
      }
      out[w++] = upper_cased(static_cast<char>(high * 16 + low));
      start = at + 3;
    }
    if (start < end) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), form_upper_cased_16(text + r + start));
      w += end - start;
      start = end;
    }
    if (end < 16) {
      read = r + end;
      write = w;
      return true;
    }
    r += 16;
    start = start > 16 ? start - 16 : 0;
  }
  read = r + start;
  write = w;
  return false;
}
#endif

// The same into a copy, upper-cased: the source stays as it is, so every
// block is stored whole (the bytes past the run are overwritten by what
// follows). The copy has room: write <= read, and a block is read only when
// all of it lies inside the source. A whole escape after a run is decoded
// here too, so a text with an escape every few bytes stays in this loop;
// the rest (form characters, bad or cut escapes) is left to the caller. The
// character rules are a template argument, so the loop tests nothing else.
template <bool RfcCheck>
void move_plain_run_to_copy(const DecodeTarget& t, uint32_t& read, uint32_t& write) {
  // Locals: stores into the copy could otherwise alias `t`.
  const char* const text = t.text;
  char* const out = t.out;
  const uint32_t length = t.length;
  uint32_t r = read;
  uint32_t w = write;
#if defined(__x86_64__)
  if (t.way == CopyDecoder::AVX512 && length - r >= BLOCK_READ &&
      move_blocks_to_copy<RfcCheck>(text, out, length, r, w)) {
    read = r;
    write = w;
    return;
  }
  if (t.way == CopyDecoder::AVX2 && length - r >= BLOCK32_READ &&
      move_blocks32_to_copy<RfcCheck>(text, out, length, r, w)) {
    read = r;
    write = w;
    return;
  }
#endif
#if defined(__SSE2__)
  const bool sse2 = sse2_allowed();
  if (sse2 && move_sixteens_to_copy<RfcCheck>(text, out, length, r, w)) {
    read = r;
    write = w;
    return;
  }
  // The last bytes, fewer than a block step reads, a run at a time.
  const __m128i plus = _mm_set1_epi8('+');
  const __m128i space = _mm_set1_epi8(' ');
  while (sse2 && r + 16 <= length) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + r));
    const unsigned found = escape_bytes(v, RfcCheck);
    const __m128i isPlus = _mm_cmpeq_epi8(v, plus);
    v = upper_cased_16(_mm_or_si128(_mm_andnot_si128(isPlus, v), _mm_and_si128(isPlus, space)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + w), v);
    const uint32_t run = found != 0 ? static_cast<uint32_t>(std::countr_zero(found)) : 16;
    r += run;
    w += run;
    if (found == 0) continue;
    if (text[r] != '%' || r + 2 >= length) break;
    const int high = hex_value(text[r + 1]);
    const int low = hex_value(text[r + 2]);
    if ((high | low) < 0) break;
    out[w++] = upper_cased(static_cast<char>(high * 16 + low));
    r += 3;
  }
  if (!sse2 || r + 16 > length) {
#endif
    while (r < length && !is_escape_or_form_char(static_cast<unsigned char>(text[r]), RfcCheck)) {
      const char c = text[r++];
      out[w++] = c == '+' ? ' ' : upper_cased(c);
    }
#if defined(__SSE2__)
  }
#endif
  read = r;
  write = w;
}

void move_plain_run(const DecodeTarget& t, uint32_t& read, uint32_t& write) {
  if (t.out == t.text) {
    move_plain_run_in_place(t.out, t.length, t.rfcCheck, read, write);
  } else {
    // Copies are always upper-cased (decode_upper_cased_copy).
    if (t.rfcCheck) {
      move_plain_run_to_copy<true>(t, read, write);
    } else {
      move_plain_run_to_copy<false>(t, read, write);
    }
  }
}

}  // namespace

bool decodes_to_itself(const char* text, uint32_t length, bool rfcCheck) {
  uint32_t at = 0;
#if defined(__SSE2__)
  const bool sse2 = sse2_allowed();
  for (; sse2 && at + 16 <= length; at += 16) {
    if (special_bytes(_mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at)), rfcCheck) != 0)
      return false;
  }
#endif
  for (; at < length; ++at) {
    if (!is_plain(static_cast<unsigned char>(text[at]), rfcCheck)) return false;
  }
  return true;
}

namespace {

int decode(HTTP_FILTER_CONTEXT* pfc, const DecodeTarget& t);

// Formats and reports an RFC violation into the record's message.
void report(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, char* message) {
  ReportViolation(pfc, message, MESSAGE_SIZE, 6, 4, 0, 0, nullptr, record != nullptr ? record->url : nullptr,
                  nullptr, message);
}

void report_form_char(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, char* message, const DecodeTarget& t,
                      uint32_t decoded, uint32_t position) {
  char userAgent[USER_AGENT_TEXT_SIZE];
  const char* text = t.text;
  const uint32_t length = t.length;
  // The message shows the decoded part as decoding alone leaves it (a copy
  // is upper-cased only for the checks): the part before the form character
  // is copied and decoded again in place, without a report.
  if (t.upperCase) {
    std::memcpy(t.out, text, position);
    decode(pfc, {t.out, t.out, position, t.rfcCheck, false, CopyDecoder::PORTABLE});
  }
  auto c = static_cast<unsigned char>(text[position]);
  // The text as it stands: the decoded part, then the rest still to decode.
  int head = static_cast<int>(decoded);
  int tail = static_cast<int>(length - position);
  if (find_user_agent(record, userAgent, sizeof userAgent)) {
    format_message(message, "Failed in VerifyRFC(bad form char: %02X at position: %d - %s):%.*s%.*s", c,
                   static_cast<int>(position), userAgent, head, t.out, tail, text + position);
  } else {
    format_message(message,
                   "Failed in VerifyRFC(bad form char: %02X at position: %d - No Useragent):%.*s%.*s", c,
                   static_cast<int>(position), head, t.out, tail, text + position);
  }
  report(pfc, record, message);
}

void report_escape(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, char* message, const char* text,
                   uint32_t position, uint32_t length) {
  char bad = hex_value(text[position + 1]) < 0 ? text[position + 1] : text[position + 2];
  format_message(message,
                 "RFC 2396 Section 2.4.1, characters expressed with escaped encoding must be of the form "
                 "%%[0-F][0-F]. '%c' is not in range [0-F] in sequence '%.*s'",
                 bad, static_cast<int>(length - position), text + position);
  report(pfc, record, message);
}

int decode(HTTP_FILTER_CONTEXT* pfc, const DecodeTarget& t) {
  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  char scratch[MESSAGE_SIZE];
  char* message = record != nullptr ? record->message : scratch;
  const char* text = t.text;
  char* out = t.out;
  const uint32_t length = t.length;

  uint32_t read = 0;
  uint32_t write = 0;
  while (read < length) {
    move_plain_run(t, read, write);
    if (read == length) break;
    char c = text[read];
    if (t.rfcCheck && is_form_char(static_cast<unsigned char>(c))) {
      // A final line end (a form body's) ends the text and stays with it.
      bool finalCrLf = c == '\r' && read + 2 == length && text[read + 1] == '\n';
      bool finalLf = c == '\n' && read + 1 == length;
      if (finalCrLf || finalLf) {
        out[write++] = c;
        if (finalCrLf) out[write++] = '\n';
        break;
      }
      report_form_char(pfc, record, message, t, write, read);
      return -1;
    }
    if (c == '%') {
      if (read + 2 >= length) break;  // a truncated escape ends the text
      int high = hex_value(text[read + 1]);
      int low = hex_value(text[read + 2]);
      if (high >= 0 && low >= 0) {
        const auto value = static_cast<char>(high * 16 + low);
        out[write++] = t.upperCase ? upper_cased(value) : value;
        read += 3;
        continue;
      }
      if (t.rfcCheck) {
        report_escape(pfc, record, message, text, read, length);
        return -1;
      }
    }
    out[write++] = t.upperCase ? upper_cased(c) : c;
    ++read;
  }
  out[write] = '\0';
  return static_cast<int>(write);
}

bool rfc_check_of(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  return record != nullptr && record->webPolicy != nullptr && record->webPolicy->rfcCheck != 0;
}

}  // namespace

int DecodeUrl(HTTP_FILTER_CONTEXT* pfc, char* text, uint32_t length) {
  if (text == nullptr) return 0;
  return decode(pfc, {text, text, length, rfc_check_of(pfc), false, CopyDecoder::PORTABLE});
}

CopyDecoder chosen_copy_decoder() {
  static const CopyDecoder best = [] {
    if (blocks_supported() && vector_cap_allows(VectorCap::AVX512)) return CopyDecoder::AVX512;
    if (blocks32_supported() && vector_cap_allows(VectorCap::AVX2)) return CopyDecoder::AVX2;
    return CopyDecoder::PORTABLE;
  }();
  return best;
}

int decode_upper_cased_copy(HTTP_FILTER_CONTEXT* pfc, const char* text, uint32_t length, char* copy) {
  return decode_upper_cased_copy_with(chosen_copy_decoder(), pfc, text, length, copy);
}

bool copy_decoder_supported(CopyDecoder decoder) {
  switch (decoder) {
    case CopyDecoder::PORTABLE:
      return true;
    case CopyDecoder::AVX2:
      return blocks32_supported();
    case CopyDecoder::AVX512:
      return blocks_supported();
  }
  return false;
}

int decode_upper_cased_copy_with(CopyDecoder decoder, HTTP_FILTER_CONTEXT* pfc, const char* text,
                                 uint32_t length, char* copy) {
  if (text == nullptr || copy == nullptr) return 0;
  return decode(pfc, {text, copy, length, rfc_check_of(pfc), true, decoder});
}
