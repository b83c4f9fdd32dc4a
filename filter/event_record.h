// The filter event record handed to the event client library: its layout
// byte for byte, the texts of the violation types and location codes, and
// the builders used by reporting.
#pragma once
#include <cstddef>
#include <cstdint>

#include "filter/text_ops.h"
#include "platform/tavrel/tavrel.h"

constexpr int EVENT_PAIR_COUNT = 16;

struct EventPair {
  char name[32];
  char value[254];
};

// Every text ends with a zero byte inside its field; every byte not written
// is zero.
struct FilterEventRecord {
  char name[128];  // "VGRD-FLT-<type><location>"
  char title[128];
  char description[254];
  char reserved1[2];
  int32_t a;  // eventTypes[type].a of the tree current at report time
  char category[128];
  int32_t b;  // eventTypes[type].b
  char source[254];
  char product[32];
  char reserved2[32];
  char version[16];
  char reserved3[128];
  char referenceId[64];
  char reserved4[128];
  EventPair pairs[EVENT_PAIR_COUNT];  // filled from the first
  char reserved5[2];
  int32_t pairCount;
};
static_assert(sizeof(FilterEventRecord) == FILTER_EVENT_RECORD_SIZE);
static_assert(offsetof(FilterEventRecord, a) == 512);
static_assert(offsetof(FilterEventRecord, category) == 516);
static_assert(offsetof(FilterEventRecord, b) == 644);
static_assert(offsetof(FilterEventRecord, source) == 648);
static_assert(offsetof(FilterEventRecord, product) == 902);
static_assert(offsetof(FilterEventRecord, version) == 966);
static_assert(offsetof(FilterEventRecord, referenceId) == 1110);
static_assert(offsetof(FilterEventRecord, pairs) == 1302);
static_assert(offsetof(FilterEventRecord, pairCount) == 5880);

constexpr const char* EVENT_PRODUCT = "Veyrguard";
constexpr const char* EVENT_VERSION = "2.0.4";

// What one violation report carries into its record. Absent texts are NULL.
struct ViolationEvent {
  int type;  // 0 .. 6 (ViolationType)
  int location;
  uint32_t actualSize;
  uint32_t allowedSize;
  const char* source;
  const char* virtualPath;
  const char* physicalPath;
  const char* detail;
  const char* referenceId;
  const char* remoteHost;
  uint32_t siteId;
  int32_t a;
  int32_t b;
};

// The name of a location code for the description. Codes 0..9 have the
// names of the location table; 20..31 name the request header whose limit
// was exceeded ("Accept Header" .. "TransferCoding Header", 20 + the
// header's index among the twelve named headers); 33..37 name the
// over-long server variable ("REMOTE_HOST Variable" .. "QUERY_STRING
// Variable"); any other code is "Unknown Location".
const char* location_name(int location);

// Fills a zeroed record for a violation; false for a type outside 0..6.
bool fill_violation_record(FilterEventRecord* record, const ViolationEvent& event);
// Fills a zeroed record with the armed (true) or disarmed event.
void fill_system_record(FilterEventRecord* record, bool armed);
