// Violation reports: the reference id, the suppression rules, and the
// hand-off of each event record to the sender thread's queue; the armed and
// disarmed events.
#include "filter/reporting.h"

#include <cstdio>
#include <ctime>
#include <mutex>

#include "filter/event_record.h"
#include "filter/event_sender.h"
#include "filter/guarded_heap.h"
#include "filter/policy_model.h"
#include "filter/request_info.h"

namespace {

// One generator for the whole filter; request threads draw from it at once.
std::mutex randomLock;
uint64_t randomState = 0x5DEECE66DULL;

int next_random() {
  randomState = randomState * 6364136223846793005ULL + 1442695040888963407ULL;
  return static_cast<int>(randomState >> 33);
}

// The six digits of a reference id run through a permutation of all
// 1,000,000 values that is drawn afresh each day, so no id repeats within a
// day until a million have been given (six digits hold no more).
constexpr uint32_t DAILY_IDS = 1000000;

struct DailyIds {
  int day = -1;             // year * 10000 + month * 100 + day of the permutation
  uint32_t multiplier = 1;  // prime to DAILY_IDS, so n -> multiplier * n + offset is one-to-one
  uint32_t offset = 0;
  uint32_t issued = 0;
};
DailyIds dailyIds;

uint32_t next_daily_id(int day) {
  if (dailyIds.day != day) {
    dailyIds.day = day;
    uint32_t multiplier;
    do {
      multiplier = static_cast<uint32_t>(next_random()) % DAILY_IDS;
    } while (multiplier % 2 == 0 || multiplier % 5 == 0);
    dailyIds.multiplier = multiplier;
    dailyIds.offset = static_cast<uint32_t>(next_random()) % DAILY_IDS;
    dailyIds.issued = 0;
  }
  const uint64_t n = dailyIds.issued;
  dailyIds.issued = (dailyIds.issued + 1) % DAILY_IDS;
  return static_cast<uint32_t>((n * dailyIds.multiplier + dailyIds.offset) % DAILY_IDS);
}

void make_reference_id(char* referenceId) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int day = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
  uint32_t digits;
  {
    std::lock_guard lock(randomLock);
    digits = next_daily_id(day);
  }
  std::snprintf(referenceId, REFERENCE_ID_SIZE, "%04d%02d%02d%06u", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, digits);
}

bool suppressed(const RequestInfo* record, int type) {
  // A missing-file block is reported only where the URL policy asks for it.
  if (record->status == 404 && (record->urlPolicy == nullptr || record->urlPolicy->report404 == 0))
    return true;
  return type == VIOLATION_RFC && record->webPolicy != nullptr && record->webPolicy->rfcLog == 0;
}

// Hands the event to the sender thread's queue; the request does not wait
// for the bus. Without memory, or with the queue full, the event is dropped.
void send_event(ViolationEvent violation) {
  auto* event = static_cast<FilterEventRecord*>(smalloc(sizeof(FilterEventRecord)));
  if (event == nullptr) return;
  if (PolicyRoot* root = acquire_policy_root()) {
    violation.a = root->eventTypes[violation.type].a;
    violation.b = root->eventTypes[violation.type].b;
    release_policy_root(root);
  }
  fill_violation_record(event, violation);
  queue_event(event);
}

}  // namespace

void seed_filter_random(unsigned seed) {
  std::lock_guard lock(randomLock);
  randomState = seed;
  dailyIds = DailyIds{};  // the day's ids are drawn from the new seed
}

void ReportViolation(HTTP_FILTER_CONTEXT* pfc, char* message, uint32_t, int type, int location,
                     uint32_t actualSize, uint32_t allowedSize, const char* source, const char* virtualPath,
                     const char* physicalPath, const char* detail) {
  RequestInfo* record = pfc != nullptr ? request_of(pfc) : nullptr;
  if (record != nullptr && type >= 0 && type < VIOLATION_TYPE_COUNT) {
    make_reference_id(record->referenceId);
    if (!suppressed(record, type)) {
      send_event({type, location, actualSize, allowedSize, source, virtualPath, physicalPath, detail,
                  record->referenceId, record->remoteHost, record->siteId, 0, 0});
    }
  }
  if (message != nullptr) message[0] = '\0';
}

void SendArmedEvent() {
  FilterEventRecord record{};
  fill_system_record(&record, true);
  WriteBusA(&record);
}

void SendDisarmedEvent() {
  FilterEventRecord record{};
  fill_system_record(&record, false);
  WriteBusA(&record);
}
