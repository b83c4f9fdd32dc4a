// CheckHighBit and its byte scanner: forbidden byte values in the URL, the
// query string (raw and decoded) and the headers.
#include <cstdio>

#include "filter/check_violation.h"
#include "filter/content_checks.h"
#include "filter/request_info.h"

const unsigned char* find_flagged_byte(const char* text, int table, RequestInfo* record, uint32_t n) {
  if (text == nullptr || record == nullptr || record->urlPolicy == nullptr || table < 0 ||
      table >= HIGHBIT_TABLES) {
    return nullptr;
  }
  const uint8_t* flags = record->urlPolicy->highBitFlags[table];
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  // From the end, so the flagged byte nearest the end wins. Blocks of eight
  // independent lookups first; the block holding a hit is then walked byte by byte.
  size_t i = static_cast<size_t>(n) + 1;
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

namespace {

bool report_byte(HTTP_FILTER_CONTEXT* pfc, RequestInfo* record, int location, const char* source,
                 const unsigned char* hit) {
  char detail[32];
  std::snprintf(detail, sizeof detail, "%3.3d (0x%2.2X)", *hit, *hit);
  report_check_violation(pfc, record, 406, {VIOLATION_HIGH_BIT, location, 0, 0, source, nullptr, detail});
  return false;
}

}  // namespace

int CheckHighBit(HTTP_FILTER_CONTEXT* pfc) {
  RequestInfo* record = request_of(pfc);
  if (record == nullptr || record->urlPolicy == nullptr) return 1;
  const uint8_t* enabled = record->urlPolicy->highBitEnabled;
  // Server texts are followed by one more zero byte, so scanning up to their
  // size (the terminator's position plus one) stays inside them.
  if (enabled[HIGHBIT_URL] != 0) {
    if (const unsigned char* hit = find_flagged_byte(record->url, HIGHBIT_URL, record, record->urlSize)) {
      return report_byte(pfc, record, 1, record->url, hit) ? 1 : 0;
    }
  }
  if (enabled[HIGHBIT_QUERY] != 0) {
    if (const unsigned char* hit =
            find_flagged_byte(record->query, HIGHBIT_QUERY, record, record->querySize)) {
      return report_byte(pfc, record, 2, record->query, hit) ? 1 : 0;
    }
    if (const unsigned char* hit =
            find_flagged_byte(record->decodedQuery, HIGHBIT_QUERY, record, record->decodedQueryLength)) {
      return report_byte(pfc, record, 2, record->decodedQuery, hit) ? 1 : 0;
    }
  }
  if (enabled[HIGHBIT_HEADER] != 0) {
    if (const unsigned char* hit =
            find_flagged_byte(record->headers, HIGHBIT_HEADER, record, record->headersSize)) {
      return report_byte(pfc, record, 3, record->headers, hit) ? 1 : 0;
    }
  }
  return 1;
}
