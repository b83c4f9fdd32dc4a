// CheckHighBit and its byte scanner: forbidden byte values in the URL, the
// query string (raw and decoded) and the headers.
#include <bit>
#include <cstdio>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "filter/byte_masks.h"
#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/flagged_scan.h"
#include "filter/request_info.h"

namespace {

#if defined(__SSE2__)
// The lowest and highest flagged byte values; false when none is flagged.
bool flagged_range(const uint8_t* flags, unsigned& lo, unsigned& hi) {
  uint32_t chunks = 0;  // one bit per 16 flags holding a set flag
  const __m128i zero = _mm_setzero_si128();
  for (unsigned c = 0; c < 16; ++c) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16 * c));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(v, zero)) != 0xFFFF) chunks |= 1u << c;
  }
  if (chunks == 0) return false;
  lo = 16 * static_cast<unsigned>(std::countr_zero(chunks));
  hi = 16 * (31 - static_cast<unsigned>(std::countl_zero(chunks))) + 15;
  while (flags[lo] == 0) ++lo;
  while (flags[hi] == 0) --hi;
  return true;
}

// True when every value from lo to hi is flagged.
bool whole_range(const uint8_t* flags, unsigned lo, unsigned hi) {
  return std::memchr(flags + lo, 0, hi - lo + 1) == nullptr;
}
#endif

}  // namespace

const unsigned char* find_flagged_byte(const char* text, int table, RequestInfo* record, uint32_t n) {
  if (text == nullptr || record == nullptr || record->urlPolicy == nullptr || table < 0 ||
      table >= HIGHBIT_TABLES) {
    return nullptr;
  }
  const uint8_t* flags = record->urlPolicy->highBitFlags[table];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // From the end, so the flagged byte nearest the end wins. Blocks that
  // cannot hold a hit are skipped; the block holding one is then walked byte
  // by byte.
  size_t i = static_cast<size_t>(n) + 1;
#if defined(__SSE2__)
  // Long texts: a block without a byte in the flagged range holds no hit.
  unsigned lo = 0, hi = 0;
  if (i >= 256) {
    if (!flagged_range(flags, lo, hi)) return nullptr;
    const MaskWidth width = best_mask_width();
    // A table that flags one whole range: the last byte in the range, from
    // the end 64 bytes at a time (as wide as the processor compares). Without
    // vectors the table look-ups below are the quicker.
    if (width != MaskWidth::SCALAR && whole_range(flags, lo, hi)) {
      const ptrdiff_t at = last_in_range(width)(text, i, static_cast<uint8_t>(lo), static_cast<uint8_t>(hi));
      return at < 0 ? nullptr : bytes + at;
    }
    // Any other shape: a table look-up per byte, many bytes at a time. (The
    // range alone would stop at every unflagged byte inside it.)
    const ptrdiff_t at = last_flagged_byte(flags, bytes, i, width);
    return at < 0 ? nullptr : bytes + at;
  }
#endif
  while (i >= 8) {
    const unsigned char* p = bytes + i - 8;
    if ((flags[p[0]] | flags[p[1]] | flags[p[2]] | flags[p[3]] | flags[p[4]] | flags[p[5]] | flags[p[6]] |
         flags[p[7]]) != 0) {
      break;
    }
    i -= 8;
  }
  while (i-- > 0) {
    if (flags[bytes[i]] != 0) return bytes + i;
  }
  return nullptr;
}

void report_flagged_byte(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int location, const char* source,
                         const unsigned char* hit) {
  char detail[32];
  std::snprintf(detail, sizeof detail, "%3.3d (0x%2.2X)", *hit, *hit);
  report_check_violation(pfc, record, 406, {VIOLATION_HIGH_BIT, location, 0, 0, source, nullptr, detail});
}

int CheckHighBit(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr) return 1;
  const uint8_t* enabled = record->urlPolicy->highBitEnabled;
  // Server texts are followed by one more zero byte, so scanning up to their
  // size (the terminator's position plus one) stays inside them.
  if (enabled[HIGHBIT_URL] != 0) {
    if (const unsigned char* hit = find_flagged_byte(record->url, HIGHBIT_URL, record, record->urlSize)) {
      report_flagged_byte(pfc, record, 1, record->url, hit);
      return 0;
    }
  }
  if (enabled[HIGHBIT_QUERY] != 0) {
    if (const unsigned char* hit =
            find_flagged_byte(record->query, HIGHBIT_QUERY, record, record->querySize)) {
      report_flagged_byte(pfc, record, 2, record->query, hit);
      return 0;
    }
    if (const unsigned char* hit =
            find_flagged_byte(record->decodedQuery, HIGHBIT_QUERY, record, record->decodedQueryLength)) {
      report_flagged_byte(pfc, record, 2, record->decodedQuery, hit);
      return 0;
    }
  }
  if (enabled[HIGHBIT_HEADER] != 0) {
    if (const unsigned char* hit =
            find_flagged_byte(record->headers, HIGHBIT_HEADER, record, record->headersSize)) {
      report_flagged_byte(pfc, record, 3, record->headers, hit);
      return 0;
    }
  }
  return 1;
}
