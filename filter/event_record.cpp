// Building filter event records: names, titles, categories, descriptions
// and the name/value pairs of each violation type.
#include "filter/event_record.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

// Turns a violation, or a switch between armed and disarmed, into a FilterEventRecord of bounded
// text fields. The event's type selects a row of TYPE_TEXTS, and that row's title, category and
// pair list drive fill_violation_record, which has fill_pair look up the name and value of each
// listed kind. The builders leave some fields unwritten, so they rely on the caller passing a
// zeroed record.
enum PairKind {
  PHYSICAL_PATH,
  VIRTUAL_PATH,
  REF_ID,
  REMOTE_IP,
  WEB_ID,
  SOURCE_DATA,
  HEX,
  ALLOWED_SIZE,
  ACTUAL_SIZE,
  METHOD,
  KEYWORD
};

// Indexed by PairKind, so both lists must keep the same order: HEX is 6 and entry 6 is "Hex".
const char* const PAIR_NAMES[] = {"Physical Path", "Virtual Path", "RefID",  "Remote IP",
                                  "WebID",         "Source Data",  "Hex",    "Allowed Size",
                                  "Actual Size",   "Method",       "Keyword"};

// Unused slots of pairs are zero, which equals PHYSICAL_PATH, so only pairCount tells where the
// list ends.
struct TypeText {
  const char* title;
  const char* category;
  int pairCount;
  PairKind pairs[7];
};

// The row number is the event type, so rows can't be reordered on their own. Pairs reach the
// record in the order listed: type 2 puts Allowed Size in the first pair and Actual Size in the
// second.
const TypeText TYPE_TEXTS[] = {
    {"File Not Found", "Path Protection", 5, {PHYSICAL_PATH, VIRTUAL_PATH, REF_ID, REMOTE_IP, WEB_ID}},
    {"High-Bit Data", "High-Bit Protection", 6, {SOURCE_DATA, REF_ID, HEX, REMOTE_IP, VIRTUAL_PATH, WEB_ID}},
    {"Invalid Buffer Size",
     "Overflow Protection",
     7,
     {ALLOWED_SIZE, ACTUAL_SIZE, REF_ID, REMOTE_IP, SOURCE_DATA, VIRTUAL_PATH, WEB_ID}},
    {"Invalid Method", "HTTP Protection", 5, {METHOD, REF_ID, REMOTE_IP, VIRTUAL_PATH, WEB_ID}},
    {"Invalid Keyword",
     "Keyword Protection",
     6,
     {KEYWORD, SOURCE_DATA, REF_ID, REMOTE_IP, VIRTUAL_PATH, WEB_ID}},
    {"Prohibited Folder", "Path Protection", 5, {PHYSICAL_PATH, VIRTUAL_PATH, REF_ID, REMOTE_IP, WEB_ID}},
    {"RFC Violation",
     "HTTP RFC Violation",
     6,
     {KEYWORD, REF_ID, REMOTE_IP, SOURCE_DATA, VIRTUAL_PATH, WEB_ID}},
};

// The location table proper holds 25-byte entries.
const char LOCATION_NAMES[10][25] = {
    "URL Specifier",       "URL Specifier",       "Query Data",  "Request Headers", "Post Query",
    "Query Variable Name", "Query Variable Data", "Header Data", "Generic Headers", "Specific Headers"};
const char* const HEADER_LOCATION_NAMES[12] = {
    "Accept Header",          "Referer Header",       "Accept-Language Header",
    "Accept-Encoding Header", "User-Agent Header",    "Host Header",
    "Connection Header",      "Cookie Header",        "If-Modified-Since Header",
    "If-None-Match Header",   "Authorization Header", "TransferCoding Header"};
const char* const VARIABLE_LOCATION_NAMES[5] = {"REMOTE_HOST Variable", "URL Variable",
                                                "REQUEST_METHOD Variable", "ALL_RAW Variable",
                                                "QUERY_STRING Variable"};

void fill_pair(EventPair& pair, PairKind kind, const ViolationEvent& event) {
  copy_field(pair.name, sizeof pair.name, PAIR_NAMES[kind]);
  // Declared outside the switch because value may still point at it when the pair is copied. The
  // longest number, a negative 32-bit one, needs 12 bytes with its terminator.
  char number[16];
  const char* value = nullptr;
  switch (kind) {
    case PHYSICAL_PATH:
      value = event.physicalPath;
      break;
    case VIRTUAL_PATH:
      value = event.virtualPath;
      break;
    case SOURCE_DATA:
      value = event.source;
      break;
    // These three kinds share the detail text; only the pair name tells them apart.
    case HEX:
    case METHOD:
    case KEYWORD:
      value = event.detail;
      break;
    case REF_ID:
      value = event.referenceId;
      break;
    case REMOTE_IP:
      value = event.remoteHost;
      break;
    case ALLOWED_SIZE:
    case ACTUAL_SIZE:
      std::snprintf(number, sizeof number, "%d",
                    static_cast<int>(kind == ALLOWED_SIZE ? event.allowedSize : event.actualSize));
      value = number;
      break;
    case WEB_ID:
      std::snprintf(number, sizeof number, "%u", event.siteId);
      value = number;
      break;
  }
  // An absent text arrives here as a null value, while the pair keeps its name and its place in
  // the record.
  copy_field(pair.value, sizeof pair.value, value);
}

void fill_common(FilterEventRecord* record) {
  copy_field(record->product, sizeof record->product, EVENT_PRODUCT);
  copy_field(record->version, sizeof record->version, EVENT_VERSION);
}

}  // namespace

const char* location_name(int location) {
  // Each range is tested before its base is subtracted, which keeps the index inside its table: 35
  // becomes entry 2, "REQUEST_METHOD Variable". Negative codes, 10 to 19, 32 and anything above 37
  // reach the fallback.
  if (location >= 0 && location < 10) return LOCATION_NAMES[location];
  if (location >= 20 && location <= 31) return HEADER_LOCATION_NAMES[location - 20];
  if (location >= 33 && location <= 37) return VARIABLE_LOCATION_NAMES[location - 33];
  return "Unknown Location";
}

bool fill_violation_record(FilterEventRecord* record, const ViolationEvent& event) {
  // Checked before the first write, so a rejected type leaves the record untouched.
  if (event.type < 0 || event.type >= static_cast<int>(std::size(TYPE_TEXTS))) return false;
  const TypeText& text = TYPE_TEXTS[event.type];
  record->a = event.a;
  record->b = event.b;
  char buffer[256];
  // Type and location are joined without a separator: type 4 at location 21 gives "VGRD-FLT-421".
  // The type is a single digit, so the first digit is the type and the rest the location. The
  // buffer is reused below, so each text is copied out before the next one is formatted.
  std::snprintf(buffer, sizeof buffer, "VGRD-FLT-%d%d", event.type, event.location);
  copy_field(record->name, sizeof record->name, buffer);
  fill_common(record);
  copy_field(record->referenceId, sizeof record->referenceId, event.referenceId);
  copy_field(record->title, sizeof record->title, text.title);
  copy_field(record->category, sizeof record->category, text.category);
  // The longest list has 7 pairs, well within the record's 16.
  for (int i = 0; i < text.pairCount; ++i) fill_pair(record->pairs[i], text.pairs[i], event);
  record->pairCount = text.pairCount;
  // Type 3 at location 8 reads "Failed in Generic Headers with policy violation Invalid Method".
  std::snprintf(buffer, sizeof buffer, "Failed in %s with policy violation %s", location_name(event.location),
                text.title);
  copy_field(record->description, sizeof record->description, buffer);
  std::snprintf(buffer, sizeof buffer, "Web ID %u", event.siteId);
  copy_field(record->source, sizeof record->source, buffer);
  return true;
}

// Writes no pairs, pair count or reference id; those stay zero from the caller's zeroed record.
void fill_system_record(FilterEventRecord* record, bool armed) {
  fill_common(record);
  copy_field(record->name, sizeof record->name, armed ? "VGRD-FLT-900" : "VGRD-FLT-901");
  copy_field(record->title, sizeof record->title, armed ? "Veyrguard Armed" : "Veyrguard Disarmed");
  copy_field(record->description, sizeof record->description,
             armed ? "Veyrguard has been armed." : "Veyrguard has been disarmed.");
  copy_field(record->category, sizeof record->category, "Security Policy Event");
  copy_field(record->source, sizeof record->source, "Veyrguard System");
}
